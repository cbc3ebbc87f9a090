/*
 * Builds devices that run without a real agent and drives them through polls and answers. A device
 * is created, attached and given its settings, in that order; the drivers then poll it and file
 * answers straight from payload_, which is filled once and reused for each block.
 */
#include "idle_agent.h"

#include <cstddef>

Json::Value bench_settings() {
    Json::Value settings(Json::objectValue);
    settings["appSetting"]["b_mode"] = "1";
    Json::Value& signal = settings["thresholdSetting"]["sig1"];
    signal["SignalName"] = "Signal one";
    signal["NMAlarmID"] = "100";
    signal["ID"] = "7";
    signal["SignalNumber"] = "1";
    return settings;
}

void attach_idle_agent(SPModbus& device, IdleServices& services, IdleLine& line,
                       std::uint32_t data_id) {
    // The device keeps plain pointers, so services and line must outlive it.
    device.services_ = &services;
    device.transport_ = &line;
    device.data_id_ = data_id;
    // Distinct register bytes, as a unit would answer; nothing in the plug-in writes them.
    for (std::size_t i = 0; i < sizeof device.payload_; ++i) {
        // The cast keeps the low eight bits: with data_id 1, byte 40 is 281, stored as 25.
        device.payload_[i] = static_cast<std::uint8_t>(i * 7 + data_id);
    }
}

std::unique_ptr<SPModbus> make_idle_device(const LoadedPlugin& plugin, IdleServices& services,
                                           IdleLine& line, std::uint32_t data_id,
                                           const Json::Value& settings) {
    // Owned from the start, so the device is freed if a later step throws.
    std::unique_ptr<SPModbus> device(plugin.create());
    attach_idle_agent(*device, services, line, data_id);
    device->InitSetting(settings);
    return device;
}

void run_sweep(SPModbus& device) {
    device.RefreshStatus();
    // Stops at answer eleven; the twelfth would run the round completion.
    for (int block = 1; block < kKpxBlockCount; ++block) file_answer(device);
}

void run_round(SPModbus& device) {
    device.RefreshStatus();
    for (int block = 1; block <= kKpxBlockCount; ++block) file_answer(device);
}
