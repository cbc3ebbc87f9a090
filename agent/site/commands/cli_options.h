// The command line of site-agent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/cli_usage.h"
#include "probe/probe_options.h"

namespace site {

struct RunOptions {
    std::string plugin;
    std::string config;
    std::string publish;       // empty: records are not written out
    std::string history;       // empty: nothing is stored, nothing restored
    std::string plugin_output; // empty (or "-" given): the plug-in writes to standard output
    unsigned long rounds = 0;  // 0: until SIGINT/SIGTERM
    unsigned long duration_s = 0; // 0: no time limit
};

enum class ShowFormat { Grid, Csv, Jsonl };

struct ShowOptions {
    std::string history;
    std::optional<std::uint32_t> data_id; // none: every unit
    long long last = 1; // 0: every record (the default of csv and jsonl)
    ShowFormat format = ShowFormat::Grid;
    bool decimal = false; // grid values in decimal instead of hex
    bool changes = false; // mark what differs from the unit's previous record
};

struct CommandLine {
    Command command = Command::Help;
    // Whose usage help and a refusal show: a command's, or (Help) the overview.
    Command usage_of = Command::Help;
    // The refusal names an option the command does not have: it is said as
    // "site-agent run: unknown option ...".
    bool unknown_option = false;
    bool log_time = true; // standard error lines start with the local time
    RunOptions run;
    ShowOptions show;
    ProbeOptions probe;
};

// On a bad command line: false with one line in `error` (without the program's
// name; control characters of what was typed escaped) and `usage_of` set.
bool parse_command_line(int argc, char** argv, CommandLine& line, std::string& error);

} // namespace site
