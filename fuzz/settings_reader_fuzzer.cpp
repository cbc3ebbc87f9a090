// The template's settings reader (UniDataDevice::InitSetting) on arbitrary JSON
// documents. Whatever the document:
// - the settings object is only read (it equals its copy afterwards);
// - only the record's id, `b_mode_`, the reader's two tables and the agent's
//   two threshold maps change in the device, nothing else;
// - the only exceptions are JsonCpp's (a value asString() cannot convert);
// - a completed read calls the agent's reader once and returns its result,
//   leaves every table empty unless the mode is 3, keys the tables by object
//   members of `thresholdSetting`, and reading the same settings again changes
//   no table.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <json/reader.h>
#include <json/value.h>

#include "agent/device_services.h"
#include "fuzz_support.h"
#include "kpx7040_r4.h"

namespace {

using Template = UniDataDevice<kpx7040_r4_Data_t, SPModbus, kKpxRecordTypeId>;
constexpr int kAgentReaderResult = 7;

class AgentReader : public DeviceServices {
public:
    int apply_settings(SPModbus&, const Json::Value&) override {
        ++calls;
        return kAgentReaderResult;
    }
    int calls = 0;
};

bool parse(const std::uint8_t* data, std::size_t size, Json::Value& root) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const char* begin = reinterpret_cast<const char*>(data);
    std::string errors;
    try {
        return reader->parse(begin, begin + size, &root, &errors);
    } catch (const Json::Exception&) {
        return false; // nesting beyond the reader's stack limit
    }
}

template <typename Map>
bool same_keys(const std::map<std::string, std::string>& keys, const Map& other) {
    if (keys.size() != other.size()) return false;
    for (const auto& entry : keys) {
        if (other.count(entry.first) == 0) return false;
    }
    return true;
}

struct Tables {
    std::int32_t mode;
    std::map<std::string, std::string> alarm_keys;
    std::map<std::string, std::string> signal_names;
    std::map<std::string, int> levels;
    std::map<std::string, float> values;
};

// Runs the reader once; false if JsonCpp stopped it with an exception.
bool read_settings(KPX7040_R4& device, const Json::Value& settings, int& result) {
    try {
        result = device.Template::InitSetting(settings);
        return true;
    } catch (const Json::Exception&) {
        return false;
    }
}

Tables tables_of(const KPX7040_R4& device) {
    return {device.b_mode_, device.alarm_keys_, device.signal_names_, device.threshold_levels_,
            device.threshold_values_};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_cout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Json::Value settings;
    if (!parse(data, size, settings)) return 0;
    const Json::Value original = settings;

    fuzz::Guarded<KPX7040_R4> device;
    AgentReader agent;
    device->services_ = &agent;
    device->data_id_ = 0x80000000u | static_cast<std::uint32_t>(size);

    const auto before = device.snapshot();
    const auto record = device.offset_of(&device->record_);
    const fuzz::Guarded<KPX7040_R4>::Ranges allowed = {
        {record, sizeof device->record_.id},
        {device.offset_of(&device->b_mode_), sizeof device->b_mode_},
        {device.offset_of(&device->alarm_keys_), sizeof device->alarm_keys_},
        {device.offset_of(&device->signal_names_), sizeof device->signal_names_},
        {device.offset_of(&device->threshold_levels_), sizeof device->threshold_levels_},
        {device.offset_of(&device->threshold_values_), sizeof device->threshold_values_},
    };

    int result = 0;
    const bool completed = read_settings(*device, settings, result);

    FUZZ_CHECK(settings == original);
    FUZZ_CHECK(device.unchanged_outside(before, allowed));
    FUZZ_CHECK(device.guards_intact());
    FUZZ_CHECK(device->record_.id == device->data_id_);
    if (!completed) return 0;

    FUZZ_CHECK(agent.calls == 1);
    FUZZ_CHECK(result == kAgentReaderResult);
    if (device->b_mode_ != 3) {
        FUZZ_CHECK(device->alarm_keys_.empty() && device->signal_names_.empty());
        FUZZ_CHECK(device->threshold_levels_.empty() && device->threshold_values_.empty());
    } else {
        const Json::Value& document = settings; // const lookups only: they add no member
        const Json::Value none;
        const Json::Value& table = document.isObject() ? document["thresholdSetting"] : none;
        for (const auto& entry : device->alarm_keys_) {
            FUZZ_CHECK(table.isObject() && table[entry.first].isObject());
            FUZZ_CHECK(!entry.second.empty() && entry.second.back() == ';');
            FUZZ_CHECK(device->threshold_levels_.at(entry.first) == 0);
            FUZZ_CHECK(device->threshold_values_.at(entry.first) == 0.0f);
        }
        for (const auto& entry : device->signal_names_) FUZZ_CHECK(device->alarm_keys_.count(entry.first) == 1);
        FUZZ_CHECK(same_keys(device->alarm_keys_, device->threshold_levels_));
        FUZZ_CHECK(same_keys(device->alarm_keys_, device->threshold_values_));
    }

    // The same settings again: the same mode and the same tables.
    const Tables first = tables_of(*device);
    FUZZ_CHECK(read_settings(*device, settings, result));
    const Tables second = tables_of(*device);
    FUZZ_CHECK(second.mode == first.mode);
    FUZZ_CHECK(second.alarm_keys == first.alarm_keys && second.signal_names == first.signal_names);
    FUZZ_CHECK(second.levels == first.levels && second.values == first.values);
    FUZZ_CHECK(agent.calls == 2);
    return 0;
}
