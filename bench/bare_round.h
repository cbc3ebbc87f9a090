// Yardsticks for the plug-in's round, done inline in the bench program.
//  - BareRound: the least a round can do: file twelve 70-byte blocks, read the
//    local time once and write the "rvSize is " line.
//  - BareAgentRound: the same plus the agent calls every round makes (the poll's
//    refresh, twelve read requests, compact time, publish, reset, batch check,
//    history), made directly on a device of the bench's own: the floor of a round
//    with this agent.
#pragma once

#include <cstdint>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "kpx7040_r4_data.h"
#include "sp_modbus.h"

struct BareRound {
    std::uint8_t payload[256] = {};
    kpx7040_r4_Data_t record = {};
    boost::posix_time::ptime last_update;
};

// Out of line, so the work cannot be folded into the caller's loop.
void run_bare_round(BareRound& round);

// A Modbus device that files nothing itself; the bench round works on it from outside.
class BareAgentDevice : public SPModbus {
public:
    int process_payload(tab_type, unsigned int) override { return 0; }
    kpx7040_r4_Data_t record = {};
};

void run_bare_agent_round(BareAgentDevice& device);
