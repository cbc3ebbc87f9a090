// A stand-in agent for tests: records every read a device issues and every
// service call it makes, with results and failures set per test.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/device_services.h"
#include "agent/modbus_transport.h"
#include "sp_modbus.h"

struct RecordedRead {
    int start;
    int count;
};

struct RecordedPublish {
    int type;
    const unsigned char* data; // where the device's bytes were, to show they are not copied
    unsigned int length;
    bool urgent;
    std::vector<std::uint8_t> bytes; // the bytes as they were at the call
};

struct RecordedThresholdCheck {
    std::string name;
    std::string extra;
    const float* value;
    int level;
};

class RecordingAgent : public DeviceServices, public ModbusTransport {
public:
    // Results handed back to the device.
    int submit_result = 0;
    int refresh_result = 1;
    int settings_result = 1;
    bool batch_result = false;
    std::map<std::string, bool> ao_results; // missing names report false
    std::string throw_at;                   // event name whose service call throws

    // What the device did, in order ("refresh", "settings", "publish", "reset",
    // "ao:NAME", "threshold:NAME", "batch", "history").
    std::vector<std::string> events;
    std::vector<RecordedRead> reads;
    std::vector<RecordedPublish> published;
    std::vector<RecordedPublish> stored;
    std::vector<RecordedThresholdCheck> threshold_checks;
    std::vector<std::size_t> batch_sizes;
    std::vector<const Json::Value*> settings_seen;

    int submit_read(SPModbus&, int start, int count) override {
        reads.push_back({start, count});
        return submit_result;
    }
    int refresh(SMDSPDevice&) override {
        note("refresh");
        return refresh_result;
    }
    int apply_settings(SPModbus&, const Json::Value& settings) override {
        note("settings");
        settings_seen.push_back(&settings);
        return settings_result;
    }
    // Like a real reset, it clears the round's flags; the round sets them after it.
    void reset(SMDVDevice& device) override {
        note("reset");
        device.round_status_ = 0;
        device.report_pending_ = true;
    }
    int publish(SMDVDevice&, int type, const unsigned char* data, unsigned int length,
                bool urgent) override {
        note("publish");
        published.push_back({type, data, length, urgent, {data, data + length}});
        return 0;
    }
    bool check_ao_report(SMDVDevice&, const std::string& name, float) override {
        note("ao:" + name);
        const auto it = ao_results.find(name);
        return it != ao_results.end() && it->second;
    }
    int check_threshold(SMDVDevice&, const std::string& name, const std::string& extra,
                        const float& value, int level) override {
        note("threshold:" + name);
        threshold_checks.push_back({name, extra, &value, level});
        return 0;
    }
    bool batch_check(SMDVDevice&, const std::vector<rule_value>& rules) override {
        note("batch");
        batch_sizes.push_back(rules.size());
        return batch_result;
    }
    int save_history(SMDVDevice&, const unsigned char* data, unsigned int length) override {
        note("history");
        stored.push_back({0, data, length, false, {data, data + length}});
        return 0;
    }

    void attach(SPModbus& device) {
        device.services_ = this;
        device.transport_ = this;
    }

private:
    void note(const std::string& event) {
        events.push_back(event);
        if (event == throw_at) throw std::runtime_error("agent service failed: " + event);
    }
};
