// What site-agent does for one device (its DeviceServices): publishing to the
// publish file, history rows in the database, and the value and threshold checks.
// One object per device, used only by the thread of the device's line (and by the
// main thread before the lines start). The files are shared and lock themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/device_services.h"
#include "services/alarm_checks.h"

namespace site {

class HistoryDb;
class PublishFile;

class SiteServices : public DeviceServices {
public:
    // Either file may be null: that output is then not kept.
    SiteServices(PublishFile* publish, HistoryDb* history) : publish_(publish), history_(history) {}

    int publish(SMDVDevice& device, int type, const unsigned char* data, unsigned int length,
                bool urgent) override;
    int save_history(SMDVDevice& device, const unsigned char* data,
                     unsigned int length) override;
    bool check_ao_report(SMDVDevice& device, const std::string& name, float value) override;
    int check_threshold(SMDVDevice& device, const std::string& name, const std::string& extra,
                        const float& value, int level) override;
    bool batch_check(SMDVDevice& device, const std::vector<rule_value>& rules) override;

    // Records the device has handed over for publishing: one per completed round.
    unsigned long published() const { return published_; }
    // Records that could not be written out / stored.
    unsigned long publish_failed() const { return publish_failed_; }
    unsigned long history_failed() const { return history_failed_; }

    // A restored round, held back until the agent has checked it.
    struct HeldRound {
        bool published = false;
        int type = 0;
        bool urgent = false;
        std::vector<std::uint8_t> record;
        bool stored = false;
        std::vector<std::uint8_t> history;
    };
    // While held, publish and save_history keep what the device hands over.
    void hold() { held_ = HeldRound{}; holding_ = true; }
    HeldRound release() { holding_ = false; return held_; }
    // Writes a held round out and stores it; its publish line says "restored".
    void write_restored(SMDVDevice& device, const HeldRound& round);

private:
    bool write_out(SMDVDevice& device, int type, const unsigned char* data, unsigned int length,
                   bool urgent, bool restored);
    bool store(SMDVDevice& device, const unsigned char* data, unsigned int length);
    // The first failure is logged, then at most one line a minute with the counts.
    void note_failure(SMDVDevice& device, unsigned long& counter, const std::string& error);

    PublishFile* publish_;
    HistoryDb* history_;
    AlarmChecks alarms_;
    unsigned long published_ = 0;
    unsigned long publish_failed_ = 0;
    unsigned long history_failed_ = 0;
    std::chrono::steady_clock::time_point last_failure_log_{};
    bool holding_ = false;
    HeldRound held_;
    int last_type_ = 0; // history rows carry the type of the round's published record
};

} // namespace site
