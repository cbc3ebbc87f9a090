// What happened to one unit during a run, for the summary at exit.
#pragma once

#include <cstdint>
#include <string>

#include "line/exchange_failure.h"

namespace site {

struct UnitStats {
    unsigned long rounds = 0;    // rounds completed by polling (a restore is not counted)
    unsigned long exchanges = 0; // reads attempted
    unsigned long failures[kFailureKinds] = {};

    void count_failure(FailureKind kind) { ++failures[static_cast<int>(kind)]; }
    unsigned long failed() const;
    // "unit 1001: 12 rounds, 150 exchanges, 6 failed (timeout 2, CRC error 1, ...)";
    // "1 round, 1 exchange" for one.
    std::string summary(std::uint32_t data_id) const;
};

} // namespace site
