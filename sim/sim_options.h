// Command line of unit-sim.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fault_plan.h"

namespace unit_sim {

struct SimOptions {
    std::string link;               // where the pty's device path is linked
    std::vector<int> addresses;     // slave addresses served on the line (default 1)
    std::uint32_t seed = 1;
    FaultRates faults;
    long delay_ms = 0;              // added before every answer
    long late_ms = 0;               // added before a late answer (--late P)
    long pace_baud = 0;             // 0: answer at once; else wait the wire time
    bool help = false;              // -h/--help: print the usage and exit
};

inline constexpr char kSimUsage[] =
    "usage: unit-sim --link PATH [--address N]... [--seed S] [--timeouts P]\n"
    "                [--exceptions P] [--bad-crc P] [--late P --late-ms MS] [--delay-ms MS]\n"
    "                [--pace BAUD]\n";

// Parses argv (-h/--help anywhere sets `help` and ends it); on a bad argument returns false with one line in `error`.
bool parse_sim_options(int argc, char** argv, SimOptions& options, std::string& error);

} // namespace unit_sim
