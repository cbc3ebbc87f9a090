// The command line of site-agent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace site {

struct RunOptions {
    std::string plugin;
    std::string config;
    std::string publish;       // empty: records are not written out
    std::string history;       // empty: nothing is stored, nothing restored
    unsigned long rounds = 0;  // 0: until SIGINT/SIGTERM
};

enum class ShowFormat { Grid, Csv, Jsonl };

struct ShowOptions {
    std::string history;
    std::optional<std::uint32_t> data_id; // none: every unit
    long long last = 1;
    ShowFormat format = ShowFormat::Grid;
    bool decimal = false; // grid values in decimal instead of hex
    bool changes = false; // mark what differs from the unit's previous record
};

struct ProbeOptions {
    std::string plugin;
    std::string port;
    std::vector<long> bauds;     // in the order to try; empty: the device's own
    std::vector<char> parities;  // 'N', 'E', 'O'
    std::vector<int> stop_bits;  // 1, 2
    int first_address = 1;
    int last_address = 247;
    int timeout_ms = 100;        // per try, beyond the request's wire time
};

enum class Command { Run, Show, Probe, Help };

struct CommandLine {
    Command command = Command::Help;
    bool log_time = true; // standard error lines start with the local time
    RunOptions run;
    ShowOptions show;
    ProbeOptions probe;
};

inline constexpr char kUsage[] =
    "usage: site-agent run --plugin PATH --config FILE [--rounds N] [--publish FILE]\n"
    "                      [--history FILE]\n"
    "       site-agent show --history FILE [--data-id N] [--last K]\n"
    "                       [--format grid|csv|jsonl] [--decimal] [--changes]\n"
    "       site-agent probe --plugin PATH --port PATH [--baud B,...|all]...\n"
    "                        [--parity P,...|all]... [--stop-bits 1|2|all]...\n"
    "                        [--address A|A-B] [--timeout-ms MS]\n"
    "Any command also takes --no-log-time: standard error lines without the time.\n";

// On a bad command line: false with one line in `error`.
bool parse_command_line(int argc, char** argv, CommandLine& line, std::string& error);

} // namespace site
