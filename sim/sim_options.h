// Command line of unit-sim.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "busy_policy.h"
#include "fault_plan.h"
#include "port_settings.h"

namespace unit_sim {

// How answers are paced: after their wire time at the settings the master has set
// on the port (read per request), not at all, or at a fixed baud rate (8N1).
enum class Pace { Port, Off, Fixed };

struct SimOptions {
    std::string link;               // where the pty's device path is linked
    std::vector<int> addresses;     // slave addresses served on the line (default 1)
    std::uint32_t seed = 1;
    FaultRates faults;
    WireFaultRates wire_faults;     // --echo, --noise, --split
    long delay_ms = 0;              // added before every answer
    long late_ms = 0;               // added before a late answer (--late P)
    std::vector<int> late_addresses; // only these answer late; empty: all
    BusyPolicy busy = BusyPolicy::Queue;
    std::vector<int> silence_addresses; // SIGUSR1 silences only these; empty: all
    Pace pace = Pace::Port;
    long pace_baud = 0;             // Pace::Fixed: the baud rate
    UnitSettings settings;          // the units' own serial settings
    bool help = false;              // -h/--help: print the help and exit
    bool version = false;           // --version: print the version and exit
};

inline constexpr char kSimUsage[] =
    "usage: unit-sim --link PATH [--address N]... [--seed S] [--timeouts P]\n"
    "                [--exceptions P] [--bad-crc P] [--late P --late-ms MS]\n"
    "                [--late-address N]... [--busy queue|drop] [--delay-ms MS]\n"
    "                [--pace off|BAUD] [--baud B] [--parity N|E|O] [--stop-bits 1|2]\n"
    "                [--silence-address N]... [--echo P] [--noise P] [--split P]\n"
    "       unit-sim -h|--help|--version\n";

// One option and its line of help; value nullptr: it takes none.
struct SimOptionHelp {
    const char* name;  // "--link", or "-h, --help"
    const char* value; // "PATH", as in the usage
    const char* text;
};

// Every option in the help's order: those taking a value, then -h/--help and --version.
std::vector<SimOptionHelp> sim_option_help();

// The usage and one line per option.
std::string sim_help();

// Parses argv. -h/--help or --version sets its flag and ends the parse; on a bad
// argument returns false with one line in `error` (control characters of what
// was typed escaped).
bool parse_sim_options(int argc, char** argv, SimOptions& options, std::string& error);

} // namespace unit_sim
