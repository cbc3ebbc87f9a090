// The least a round can do: file twelve 70-byte blocks, read the local time once
// and write the "rvSize is " line. The yardstick for the plug-in's round.
#pragma once

#include <cstdint>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "kpx7040_r4_data.h"

struct BareRound {
    std::uint8_t payload[256] = {};
    kpx7040_r4_Data_t record = {};
    boost::posix_time::ptime last_update;
};

// Out of line, so the work cannot be folded into the caller's loop.
void run_bare_round(BareRound& round);
