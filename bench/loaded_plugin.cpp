/*
 * Wraps the agent's plug-in loader so that its error strings become exceptions, and picks the
 * library path from the environment, where an empty variable counts as unset.
 */
#include "loaded_plugin.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

LoadedPlugin::LoadedPlugin(const std::string& path) {
    std::string error;
    if (!library_.load(path, error)) throw std::runtime_error(error);
}

SPModbus* LoadedPlugin::create() const {
    std::string error;
    std::unique_ptr<SPModbus> device = library_.create_device(error);
    if (device == nullptr) throw std::runtime_error(error);
    return device.release();
}

std::string bench_plugin_path() {
    const char* chosen = std::getenv("KPX_BENCH_PLUGIN");
    return chosen != nullptr && *chosen != '\0' ? chosen : KPX_BENCH_DEFAULT_PLUGIN;
}
