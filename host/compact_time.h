// The agent's 7-byte compact time, as carried in data records.
#pragma once

#include <cstdint>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "host_api.h"

// Byte layout (the agent's own): year as 16-bit little-endian, then month
// (1-12), day (1-31), hour (0-23), minute (0-59), second (0-59).
// An invalid time (not_a_date_time, infinities) is all zero bytes.
struct TTime {
    std::uint8_t bytes[7];
};
static_assert(sizeof(TTime) == 7, "compact time is 7 bytes on every target");
static_assert(alignof(TTime) == 1, "compact time packs without padding");

// Implemented by the agent; bound when the plug-in is loaded.
KPX_HOST_API TTime get_ttime(boost::posix_time::ptime time);
