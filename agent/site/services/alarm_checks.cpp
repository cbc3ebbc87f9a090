/*
 * Compares a device's values with limits and remembers for each key whether its alarm was last
 * raised, so that a lasting alarm is not logged again at every check. The value checks take the
 * limit from the device's own map and share one state per value name, whichever runs first. Queued
 * rules bring their limit with them and keep their state under a joined key. Both paths go through
 * update, which stores the new state and tells whether it differs.
 */
#include "services/alarm_checks.h"

#include "base/agent_log.h"
#include "smd_v_device.h"

namespace site {

namespace {

// The limit of `name`, if the device has one.
const float* limit_of(const SMDVDevice& device, const std::string& name) {
    // The pointer leads into the device's own map, so it holds only as long as that entry does.
    // Null means there is no limit, and the callers then leave the stored state alone.
    const auto found = device.threshold_values_.find(name);
    return found == device.threshold_values_.end() ? nullptr : &found->second;
}

int level_of(const SMDVDevice& device, const std::string& name, int fallback) {
    const auto found = device.threshold_levels_.find(name);
    return found == device.threshold_levels_.end() ? fallback : found->second;
}

void log_value_alarm(const SMDVDevice& device, const std::string& name, float value,
                     float limit, bool raised, int level) {
    if (raised) {
        log_line("unit %u: alarm raised: %s = %g above limit %g (level %d)",
                 static_cast<unsigned>(device.data_id_), name.c_str(), value, limit, level);
    } else {
        log_line("unit %u: alarm cleared: %s = %g, limit %g",
                 static_cast<unsigned>(device.data_id_), name.c_str(), value, limit);
    }
}

} // namespace

// At the limit itself only the rules with equality fire: 5 against 5 holds for ">=", "<=" and
// "==", not for ">" or "<". The floats are compared exactly, with no tolerance.
bool rule_fires(const std::string& rule, float value, float limit) {
    if (rule == ">") return value > limit;
    if (rule == ">=") return value >= limit;
    if (rule == "<") return value < limit;
    if (rule == "<=") return value <= limit;
    if (rule == "==") return value == limit;
    if (rule == "!=") return value != limit;
    return false;
}

// A key not seen yet counts as not raised, so a first check below the limit is no change and logs
// no clearing.
bool AlarmChecks::raised(const std::string& key) const {
    const auto found = raised_.find(key);
    return found != raised_.end() && found->second;
}

bool AlarmChecks::update(const std::string& key, bool now_raised) {
    const bool before = raised(key);
    raised_[key] = now_raised;
    return before != now_raised;
}

bool AlarmChecks::check_ao_report(const SMDVDevice& device, const std::string& name,
                                  float value) {
    const float* limit = limit_of(device, name);
    if (limit == nullptr) return false;
    const bool above = value > *limit;
    // With limit 10, the values 9, 11, 12, 10 give false, true, false, true: 10 is not above 10,
    // so it clears the alarm.
    const bool changed = update(name, above);
    if (changed) log_value_alarm(device, name, value, *limit, above, level_of(device, name, 1));
    return changed;
}

int AlarmChecks::check_threshold(const SMDVDevice& device, const std::string& name,
                                 float value, int level) {
    const float* limit = limit_of(device, name);
    if (limit == nullptr) return 0;
    const bool above = value > *limit;
    // The device's own level wins over the one passed in, which serves only when the map has none
    // for this name.
    const int effective = level_of(device, name, level);
    // Usually check_ao_report has seen the change already and logged it.
    if (update(name, above)) log_value_alarm(device, name, value, *limit, above, effective);
    return above ? effective : 0;
}

bool AlarmChecks::batch_check(const SMDVDevice& device, const std::vector<rule_value>& rules) {
    bool any = false;
    for (const rule_value& rule : rules) {
        const bool fires = rule_fires(rule.rule, rule.value, rule.limit);
        const std::string key = rule.signal_key + "|" + rule.alarm_key;
        // The update stands first because && stops at a false left side: a rule that no longer
        // fires must still be recorded, or its next raising would not count as a change.
        if (update(key, fires) && fires) {
            log_line("unit %u: alarm raised: %s [%s] %g %s %g: %s (level %d)",
                     static_cast<unsigned>(device.data_id_), rule.signal_key.c_str(),
                     rule.alarm_key.c_str(), rule.value, rule.rule.c_str(), rule.limit,
                     rule.description.c_str(), rule.level);
        }
        // No early exit here, so that the state of each later rule is brought up to date too.
        any = any || fires;
    }
    return any;
}

} // namespace site
