// What site-agent does for one device (its DeviceServices): publishing to the
// publish file, history rows in the database, and the value and threshold checks.
// One object per device, used only by the thread of the device's line (and by the
// main thread before the lines start). The files are shared and lock themselves.
#pragma once

#include <string>
#include <vector>

#include "agent/device_services.h"
#include "alarm_checks.h"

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

private:
    PublishFile* publish_;
    HistoryDb* history_;
    AlarmChecks alarms_;
    unsigned long published_ = 0;
    int last_type_ = 0; // history rows carry the type of the round's published record
};

} // namespace site
