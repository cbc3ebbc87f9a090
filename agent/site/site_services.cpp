/*
 * Writes a device's records to the publish file and the history as they are handed over, and
 * passes its value checks to the AlarmChecks kept for it. A failed write is logged each time and
 * returned to the device as -1.
 */
#include "site_services.h"

#include "agent_log.h"
#include "history_db.h"
#include "local_time_text.h"
#include "publish_file.h"
#include "smd_v_device.h"

namespace site {

int SiteServices::publish(SMDVDevice& device, int type, const unsigned char* data,
                          unsigned int length, bool urgent) {
    ++published_;
    // Kept for save_history, which is given no type: a round has to be published before its
    // history is saved, or the row carries the type of an earlier one.
    last_type_ = type;
    // The record is already counted here, so published() also grows when no publish file is kept.
    if (publish_ == nullptr) return 0;
    std::string error;
    const std::string line =
        publish_line(type, device.data_id_, data, length, urgent, iso8601_local_now());
    if (!publish_->append(line, error)) {
        log_line("unit %u: %s", static_cast<unsigned>(device.data_id_), error.c_str());
        return -1;
    }
    return 0;
}

int SiteServices::save_history(SMDVDevice& device, const unsigned char* data,
                               unsigned int length) {
    if (history_ == nullptr) return 0;
    std::string error;
    if (!history_->append(device.data_id_, last_type_, iso8601_local_now(), data, length, error)) {
        log_line("unit %u: %s", static_cast<unsigned>(device.data_id_), error.c_str());
        return -1;
    }
    return 0;
}

bool SiteServices::check_ao_report(SMDVDevice& device, const std::string& name, float value) {
    return alarms_.check_ao_report(device, name, value);
}

int SiteServices::check_threshold(SMDVDevice& device, const std::string& name,
                                  const std::string&, const float& value, int level) {
    return alarms_.check_threshold(device, name, value, level);
}

bool SiteServices::batch_check(SMDVDevice& device, const std::vector<rule_value>& rules) {
    return alarms_.batch_check(device, rules);
}

} // namespace site
