// Loads a KPX7040_R4 plug-in, runs one round on scripted answers and prints the
// published record as hex. Usage: kpx-demo PLUGIN.so
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "agent/device_services.h"
#include "agent/modbus_transport.h"
#include "provider.h"
#include "sp_modbus.h"

namespace {

// The one read a ScriptedLine holds; a null device means none is waiting.
struct PendingRead {
    SPModbus* device = nullptr;
    int start = 0;
    int count = 0;
};

class ScriptedLine : public ModbusTransport {
public:
    // Takes the request without answering it, so the caller's read returns before any data
    // arrives. A second request overwrites the first.
    int submit_read(SPModbus& device, int start, int count) override {
        pending_ = {&device, start, count};
        return 0;
    }
    // Answers the outstanding read with register n = start + i holding value n.
    bool answer_next() {
        if (pending_.device == nullptr) return false;
        PendingRead read = pending_;
        // Cleared before the answer goes out, because the device may submit its next read from
        // inside deliver_answer; clearing afterwards would lose that request.
        pending_ = {};
        std::vector<std::uint8_t> bytes;
        for (int i = 0; i < read.count; ++i) {
            // High byte first, as Modbus sends registers: register 300 is 0x012C and yields the
            // bytes 01 2c.
            const int reg = read.start + i;
            bytes.push_back(static_cast<std::uint8_t>(reg >> 8));
            bytes.push_back(static_cast<std::uint8_t>(reg & 0xFF));
        }
        read.device->deliver_answer(bytes.data(), static_cast<unsigned>(bytes.size()));
        return true;
    }

private:
    PendingRead pending_;
};

class PrintingServices : public DeviceServices {
public:
    int publish(SMDVDevice& device, int type, const unsigned char* data, unsigned int length,
                bool) override {
        std::fprintf(stderr, "published type %d, data id %u, %u bytes:\n", type,
                     static_cast<unsigned>(device.DataId()), length);
        for (unsigned i = 0; i < length; ++i) {
            // Breaks the line after every 35th byte and after the last one, so 80 bytes print as
            // lines of 35, 35 and 10.
            std::fprintf(stderr, "%02x%s", data[i], (i % 35 == 34 || i + 1 == length) ? "\n" : "");
        }
        return 0;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kpx-demo PLUGIN.so\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "kpx-demo: cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    auto entry = reinterpret_cast<GetProvidersFn>(dlsym(library, "get_providers"));
    if (entry == nullptr) {
        std::fprintf(stderr, "kpx-demo: %s has no get_providers\n", argv[1]);
        return 1;
    }
    // The inner block ends the lives of the device and the provider list before dlclose: their
    // destructors are plug-in code, which must still be mapped when they run.
    int status = 1;
    {
        ProviderList providers = entry();
        auto* provider = dynamic_cast<SMDSPDeviceProvider*>(providers.at(0).get());
        std::unique_ptr<SMDSPDevice> device(provider ? provider->create() : nullptr);
        auto* modbus = dynamic_cast<SPModbus*>(device.get());
        if (modbus != nullptr) {
            ScriptedLine line;
            PrintingServices services;
            // Set before the round starts: without a transport modbus_read_registers refuses the
            // read, and without services publishing falls back to a default that prints nothing.
            modbus->transport_ = &line;
            modbus->services_ = &services;
            modbus->data_id_ = 1;
            modbus->InitSetting(Json::Value(Json::objectValue));
            modbus->RefreshStatus();
            // An answer may lead the device to submit another read; the round is over once none is
            // pending.
            while (line.answer_next()) {
            }
            status = modbus->data_ready_ ? 0 : 1;
        } else {
            std::fprintf(stderr, "kpx-demo: the plug-in's device is not a Modbus device\n");
        }
    }
    dlclose(library);
    return status;
}
