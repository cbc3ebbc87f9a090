// Default settings reader of UniDataDevice: `appSetting.b_mode` and, in mode 3,
// the `thresholdSetting` table. Included by uni_data_device.h only.
//
// Example settings object:
//   { "appSetting": { "b_mode": "3" },
//     "thresholdSetting": {
//       "sig1": { "SignalName": "Signal one", "NMAlarmID": "100", "ID": "7", "SignalNumber": "1" } } }
#pragma once

#include <cstdlib>

namespace uni_data_settings {

// JsonCpp throws on a member lookup in an array or a scalar; such a value
// reads here as an object without members.
template <typename Key>
const Json::Value& member(const Json::Value& object, const Key& key) {
    if (!object.isObject()) return Json::Value::nullSingleton();
    return object[key];
}

// Present: the member exists and is not JSON null (JsonCpp yields null for a missing one).
inline bool present(const Json::Value& value) { return value != Json::Value(Json::nullValue); }

inline void append_alarm_part(std::string& alarm_key, const Json::Value& entry, const char* name,
                              std::uint32_t data_id) {
    const Json::Value& part = member(entry, name);
    if (present(part)) {
        alarm_key += part.asString();
    } else {
        uni_data::out << data_id << " " << name << " is missing" << std::endl;
    }
    alarm_key += ";";
}

} // namespace uni_data_settings

template <typename Data_t, typename Base, int RecordTypeId>
int UniDataDevice<Data_t, Base, RecordTypeId>::InitSetting(const Json::Value& settings) {
    using uni_data_settings::member;
    using uni_data_settings::present;

    record_.id = this->data_id_;

    const Json::Value& app = member(settings, "appSetting");
    if (present(app) && app.type() == Json::objectValue) {
        const Json::Value& mode = member(app, "b_mode");
        if (present(mode)) {
            b_mode_ = std::atoi(mode.asString().c_str());
            const std::uint32_t id = record_.id;
            uni_data::out << "InitSetting " << id << " b_mode_:" << b_mode_ << std::endl;
        }
    }

    if (b_mode_ == 3) {
        uni_data::out << "here 1" << std::endl;
        const Json::Value& table = member(settings, "thresholdSetting");
        if (present(table)) {
            uni_data::out << "here 2" << std::endl;
            // Only an object has signal entries; JsonCpp would walk an array's
            // elements and then refuse the lookup by name.
            if (table.isObject()) {
                for (auto it = table.begin(); it != table.end(); ++it) {
                    const std::string key = it.key().asString();
                    uni_data::out << "here " << key << std::endl;
                    const Json::Value& entry = table[key];
                    if (entry.type() != Json::objectValue) continue;

                    const Json::Value& name = entry["SignalName"];
                    if (present(name)) signal_names_[key] = name.asString();

                    std::string alarm_key;
                    uni_data_settings::append_alarm_part(alarm_key, entry, "NMAlarmID",
                                                         this->data_id_);
                    uni_data_settings::append_alarm_part(alarm_key, entry, "ID", this->data_id_);
                    uni_data_settings::append_alarm_part(alarm_key, entry, "SignalNumber",
                                                         this->data_id_);

                    uni_data::out << "mobile:" << key << ":" << alarm_key << " level:";
                    uni_data::out << this->threshold_levels_[key] << " value:";
                    uni_data::out << this->threshold_values_[key] << std::endl;
                    alarm_keys_[key] = alarm_key;
                }
            }
        }
    }

    return Base::InitSetting(settings);
}
