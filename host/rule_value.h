// A queued rule evaluation, handed to the agent's batch threshold check.
#pragma once

#include <string>

struct rule_value {
    std::string signal_key;  // signal the rule belongs to
    std::string alarm_key;   // "NMAlarmID;ID;SignalNumber;"
    std::string rule;        // comparison, e.g. ">" or "<="
    std::string description; // text shown when the rule fires
    float value = 0.0f;      // value under test
    float limit = 0.0f;      // threshold the value is compared with
    int level = 0;           // alarm level raised when the rule fires
};
