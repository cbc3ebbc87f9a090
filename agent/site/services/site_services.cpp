/*
 * Takes what a device hands over and either writes it to the shared files at once or, while
 * holding, keeps a copy for the caller to judge. A held round reaches the files only through
 * write_restored. Failed writes of both kinds meet in note_failure, which counts each one and
 * thins out the log. The alarm checks are passed on to this device's own AlarmChecks.
 */
#include "services/site_services.h"

#include "base/agent_log.h"
#include "base/local_time_text.h"
#include "smd_v_device.h"
#include "store/history_db.h"
#include "store/publish_file.h"

namespace site {

int SiteServices::publish(SMDVDevice& device, int type, const unsigned char* data,
                          unsigned int length, bool urgent) {
    ++published_;
    // Set while holding as well: save_history is given no type, so store takes this one, and a
    // round must publish before it saves its history.
    last_type_ = type;
    if (holding_) {
        held_.published = true;
        held_.type = type;
        held_.urgent = urgent;
        // The bytes are copied, so the held round does not depend on the device's buffer. A second
        // publish during one hold replaces the first.
        held_.record.assign(data, data + length);
        return 0;
    }
    return write_out(device, type, data, length, urgent, false) ? 0 : -1;
}

int SiteServices::save_history(SMDVDevice& device, const unsigned char* data,
                               unsigned int length) {
    if (holding_) {
        held_.stored = true;
        held_.history.assign(data, data + length);
        return 0;
    }
    return store(device, data, length) ? 0 : -1;
}

// Goes past publish, so the round is not counted in published_ twice. The history row takes its
// type from last_type_, so call this before the device publishes another round. Failures show only
// in the counters and the log.
void SiteServices::write_restored(SMDVDevice& device, const HeldRound& round) {
    if (round.published) {
        write_out(device, round.type, round.record.data(),
                  static_cast<unsigned int>(round.record.size()), round.urgent, true);
    }
    if (round.stored) {
        store(device, round.history.data(), static_cast<unsigned int>(round.history.size()));
    }
}

bool SiteServices::write_out(SMDVDevice& device, int type, const unsigned char* data,
                             unsigned int length, bool urgent, bool restored) {
    // An output that is not kept counts as written, so the device gets 0 and no failure is noted.
    if (publish_ == nullptr) return true;
    std::string error;
    const std::string line =
        publish_line(type, device.data_id_, data, length, urgent, iso8601_local_now(), restored);
    if (publish_->append(line, error)) return true;
    note_failure(device, publish_failed_, error);
    return false;
}

bool SiteServices::store(SMDVDevice& device, const unsigned char* data, unsigned int length) {
    if (history_ == nullptr) return true;
    std::string error;
    if (history_->append(device.data_id_, last_type_, iso8601_local_now(), data, length, error)) {
        return true;
    }
    note_failure(device, history_failed_, error);
    return false;
}

// `counter` is one of the two failure members, raised before their sum is tested. A publish
// failure makes the sum 1 and is logged; a history failure 10 seconds later makes it 2 and is only
// counted; one 60 seconds after the logged line is logged with both totals.
void SiteServices::note_failure(SMDVDevice& device, unsigned long& counter,
                                const std::string& error) {
    ++counter;
    const unsigned data_id = static_cast<unsigned>(device.data_id_);
    const auto now = std::chrono::steady_clock::now();
    if (publish_failed_ + history_failed_ == 1) {
        log_line("unit %u: %s", data_id, error.c_str());
    } else if (now - last_failure_log_ >= std::chrono::minutes(1)) {
        log_line("unit %u: history failed %lu, publish failed %lu so far; last: %s", data_id,
                 history_failed_, publish_failed_, error.c_str());
    } else {
        // Leaves last_failure_log_ as it was: the minute runs from the last line logged, not from
        // the last failure, so steady failures cannot keep the log silent.
        return;
    }
    last_failure_log_ = now;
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
