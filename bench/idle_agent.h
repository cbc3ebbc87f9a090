// An agent whose services do nothing, so that a measurement shows the plug-in's
// own cost: every publish, check, history store and read request returns at once.
#pragma once

#include <cstdint>
#include <memory>

#include <json/value.h>

#include "agent/device_services.h"
#include "agent/modbus_transport.h"
#include "kpx7040_r4_data.h"
#include "loaded_plugin.h"
#include "sp_modbus.h"

// The framework's neutral services already do nothing.
class IdleServices : public DeviceServices {};

// Takes every read; the bench answers it itself.
class IdleLine : public ModbusTransport {
public:
    int submit_read(SPModbus&, int, int) override { return 0; }
};

// A settings object of the shape the agent hands in (the device reads only its id).
Json::Value bench_settings();

// Gives the device the idle agent, a data id and register bytes in payload_ to
// file; the settings are applied separately (InitSetting).
void attach_idle_agent(SPModbus& device, IdleServices& services, IdleLine& line,
                       std::uint32_t data_id);

// A new device of the plug-in with the idle agent attached and the settings applied.
std::unique_ptr<SPModbus> make_idle_device(const LoadedPlugin& plugin, IdleServices& services,
                                           IdleLine& line, std::uint32_t data_id,
                                           const Json::Value& settings);

// One answer as the agent files it: the registers are already in payload_.
inline int file_answer(SPModbus& device) {
    return device.process_payload(SPModbus::TAB_HOLDING_REGISTERS, kKpxBlockBytes);
}

// Poll and the eleven answers that each issue the next read: the sweep without
// the round completion. Out of line, so the agent's driving code is the same
// in every measurement.
void run_sweep(SPModbus& device);

// Poll, twelve answers, and the round completion the last one runs.
void run_round(SPModbus& device);
