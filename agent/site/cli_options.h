// The command line of site-agent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace site {

struct RunOptions {
    std::string plugin;
    std::string config;
    std::string publish;       // empty: records are not written out
    std::string history;       // empty: nothing is stored, nothing restored
    unsigned long rounds = 0;  // 0: until SIGINT/SIGTERM
};

struct ShowOptions {
    std::string history;
    std::optional<std::uint32_t> data_id; // none: every unit
    long long last = 1;
};

enum class Command { Run, Show, Help };

struct CommandLine {
    Command command = Command::Help;
    RunOptions run;
    ShowOptions show;
};

inline constexpr char kUsage[] =
    "usage: site-agent run --plugin PATH --config FILE [--rounds N] [--publish FILE]\n"
    "                      [--history FILE]\n"
    "       site-agent show --history FILE [--data-id N] [--last K]\n";

// On a bad command line: false with one line in `error`.
bool parse_command_line(int argc, char** argv, CommandLine& line, std::string& error);

} // namespace site
