// The agent's value and threshold checks for one device: its values against its
// threshold maps (threshold_values_, threshold_levels_) and queued rules against
// their limits. Raising an alarm is logged once; a value alarm also logs its clearing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rule_value.h"

class SMDVDevice;

namespace site {

// Whether `value rule limit` holds for a rule of ">", ">=", "<", "<=", "==" or "!=";
// an unknown rule never fires.
bool rule_fires(const std::string& rule, float value, float limit);

class AlarmChecks {
public:
    // True when the value's alarm state changed (raised or cleared): a report is due.
    bool check_ao_report(const SMDVDevice& device, const std::string& name, float value);
    // The alarm level while the value is above its limit, else 0.
    int check_threshold(const SMDVDevice& device, const std::string& name, float value,
                        int level);
    // True if any rule fires.
    bool batch_check(const SMDVDevice& device, const std::vector<rule_value>& rules);

    bool raised(const std::string& key) const;

private:
    // Records the state of `key`; true if it changed.
    bool update(const std::string& key, bool raised);

    std::map<std::string, bool> raised_;
};

} // namespace site
