/*
 * Takes a plug-in from path to usable device in two stages: load() checks the file, opens it,
 * calls its entry and keeps the first provider that is an SMDSPDeviceProvider, then
 * create_device() asks that provider for a device. Exceptions from the entry and from create()
 * become text in the caller's error string. A load() that fails midway keeps the handle and list
 * it already has, and the destructor releases them.
 */
#include "agent/plugin_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <exception>

#include "elf_object_check.h"
#include "sp_modbus.h"

namespace {

// What a call into the plug-in threw, whatever its type.
std::string thrown(const char* call) {
    try {
        // Rethrows the exception being handled to learn its type, so thrown() may be called only
        // from inside a catch block; elsewhere a bare throw ends the program.
        throw;
    } catch (const std::exception& failure) {
        return std::string(call) + " threw: " + failure.what();
    } catch (...) {
        return std::string(call) + " threw an exception that is not a std::exception";
    }
}

} // namespace

PluginLibrary::~PluginLibrary() {
    provider_ = nullptr;
    providers_.clear(); // the providers' code lives in the library
    if (handle_ != nullptr) dlclose(handle_);
}

bool PluginLibrary::load(const std::string& path, std::string& error) {
    path_ = path;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        error = "plug-in " + path + " does not exist";
        return false;
    }
    std::string reason;
    if (!check_elf_object(path, reason)) {
        error = "plug-in " + path + " " + reason;
        return false;
    }
    // dlopen takes a name without a slash as a library to search for.
    const std::string name = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes unresolved functions fail here, with a message, instead of at their first
    // call.
    handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        error = "plug-in " + path + " cannot be loaded: " + (reason ? reason : "unknown reason");
        return false;
    }
    dlerror();
    entry_ = reinterpret_cast<GetProvidersFn>(dlsym(handle_, "get_providers"));
    if (entry_ == nullptr) {
        error = "plug-in " + path + " is not a device plug-in: it has no get_providers";
        return false;
    }
    try {
        providers_ = entry_();
    } catch (...) {
        error = "plug-in " + path + ": " + thrown("get_providers");
        return false;
    }
    for (const auto& provider : providers_) {
        provider_ = dynamic_cast<SMDSPDeviceProvider*>(provider.get());
        if (provider_ != nullptr) break;
    }
    if (provider_ == nullptr) {
        error = "plug-in " + path + " offers no serial device provider";
        return false;
    }
    return true;
}

std::unique_ptr<SPModbus> PluginLibrary::create_device(std::string& error) const {
    std::unique_ptr<SMDSPDevice> device;
    try {
        if (provider_ != nullptr) device.reset(provider_->create());
    } catch (...) {
        error = "plug-in " + path_ + ": " + thrown("create()");
        return nullptr;
    }
    if (device == nullptr) {
        error = "plug-in " + path_ + " made no device";
        return nullptr;
    }
    auto* modbus = dynamic_cast<SPModbus*>(device.get());
    if (modbus == nullptr) {
        error = "plug-in " + path_ + " makes " + device->DeviceType() + " devices, not Modbus devices";
        return nullptr;
    }
    // Released only after the cast succeeded: on the failure path above, device still owns the
    // object and destroys it.
    device.release();
    return std::unique_ptr<SPModbus>(modbus);
}
