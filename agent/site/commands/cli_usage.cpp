/*
 * Keeps one option table per command, from which both the parser's checks and the help lines are
 * drawn. options_of() hands out a table, find_option() searches it, and help_text() lays it out
 * below the synopsis that usage_text() builds. The synopses are separate strings, so a new or
 * renamed option has to be entered in its table and in its usage string. Tables are
 * namespace-scope constants, so the references and pointers handed out do not depend on any
 * caller's lifetime.
 */
#include "commands/cli_usage.h"

#include <algorithm>
#include <cstring>

#ifndef KPX_VERSION
#error "KPX_VERSION is set by the build from the project's version"
#endif
#ifndef KPX_DEFAULT_PLUGIN
#error "KPX_DEFAULT_PLUGIN is set by the build from the plug-in's install directory"
#endif

namespace site {

namespace {

// Shared by the three tables, since each command takes this flag.
constexpr char kNoLogTime[] = "standard error lines without the time stamp";

// Each meaning short enough that a help line stays within 80 columns.
const std::vector<OptionHelp> kRun = {
    {"--plugin", "PATH", false, "the device plug-in (default: the installed one)"},
    {"--config", "FILE", false, "the site configuration (required)"},
    {"--rounds", "N", false, "stop once every unit has N rounds; cut short: exit 4"},
    {"--duration", "SECONDS", false, "stop SECONDS after the start, as SIGTERM does"},
    {"--publish", "FILE", false, "append each published record to FILE (JSON lines)"},
    {"--history", "FILE", false, "store records in this SQLite file, restore from it"},
    {"--plugin-output", "FILE|-", false, "the plug-in's lines to FILE (- standard output)"},
    {"--no-log-time", nullptr, false, kNoLogTime},
};

// Rows appear in the help in this order. A nullptr in the second column makes the option a flag;
// the third column says whether it may be repeated.
const std::vector<OptionHelp> kShow = {
    {"--history", "FILE", false, "the agent's history database (required)"},
    {"--data-id", "N", false, "only the records of this data id"},
    {"--last", "K|all", false, "the newest K records or all (grid: 1, else all)"},
    {"--format", "grid|csv|jsonl", false, "a register grid (default), CSV or JSON lines"},
    {"--decimal", nullptr, false, "grid values in decimal instead of hex"},
    {"--changes", nullptr, false, "mark what differs from the unit's previous record"},
    {"--no-log-time", nullptr, false, kNoLogTime},
};

// The three rows with true are those that parse_probe takes in a loop.
const std::vector<OptionHelp> kProbe = {
    {"--plugin", "PATH", false, "the device plug-in (default: the installed one)"},
    {"--port", "PATH", false, "the serial port to scan (required)"},
    {"--baud", "B,...|all", true, "speeds to try; again for more (default: device's)"},
    {"--parity", "P,...|all", true, "none, even or odd, or a list (default: N, E)"},
    {"--stop-bits", "1|2|all", true, "stop bits to try, or a list (default: 1)"},
    {"--address", "A|A-B", false, "an address or a range to try (default: 1-247)"},
    {"--timeout-ms", "MS", false, "wait per try beyond the wire time (default: 100)"},
    {"--first", nullptr, false, "stop at the first unit that gives its registers"},
    {"--no-log-time", nullptr, false, kNoLogTime},
};

// Help and Version have no options, but options_of() returns a reference and needs an object to
// refer to.
const std::vector<OptionHelp> kNone;

// Stored without "usage: ", because the prefix depends on where the synopsis is printed. The
// blanks align the second and third lines under the first option; lead() shifts all lines alike.
constexpr char kRunUsage[] =
    "site-agent run [--plugin PATH] --config FILE [--rounds N]\n"
    "               [--duration SECONDS] [--publish FILE] [--history FILE]\n"
    "               [--plugin-output FILE|-]\n";
constexpr char kShowUsage[] =
    "site-agent show --history FILE [--data-id N] [--last K|all]\n"
    "                [--format grid|csv|jsonl] [--decimal] [--changes]\n";
constexpr char kProbeUsage[] =
    "site-agent probe [--plugin PATH] --port PATH [--baud B,...|all]...\n"
    "                 [--parity P,...|all]... [--stop-bits 1|2|all]...\n"
    "                 [--address A|A-B] [--timeout-ms MS] [--first]\n";

// Every line of `text` indented by `indent`, the first after `first`.
std::string lead(const std::string& first, const std::string& indent, const char* text) {
    std::string out;
    bool at_start = true;
    for (const char* c = text; *c != '\0'; ++c) {
        // The prefix is written only when a character follows, so the newline at the end of a text
        // leaves no stray indent behind it. An empty `out` marks the first line. With "usage: "
        // and seven blanks, two lines A and B become "usage: A" and "       B".
        if (at_start) out += out.empty() ? first : indent;
        out += *c;
        at_start = *c == '\n';
    }
    return out;
}

std::string synopsis(Command command) {
    switch (command) {
    case Command::Run: return kRunUsage;
    case Command::Show: return kShowUsage;
    case Command::Probe: return kProbeUsage;
    case Command::Help:
    case Command::Version: break;
    }
    return "";
}

} // namespace

const std::vector<OptionHelp>& options_of(Command command) {
    switch (command) {
    case Command::Run: return kRun;
    case Command::Show: return kShow;
    case Command::Probe: return kProbe;
    case Command::Help:
    case Command::Version: break;
    }
    return kNone;
}

// Compares whole names, so "--pub" does not find --publish. Null means the command has no such
// option; otherwise the pointer leads into the table itself.
const OptionHelp* find_option(Command command, const std::string& name) {
    for (const OptionHelp& option : options_of(command)) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

const char* command_name(Command command) {
    // No default label, so a compiler that checks switches over enums can point here when a
    // command is added.
    switch (command) {
    case Command::Run: return "run";
    case Command::Show: return "show";
    case Command::Probe: return "probe";
    case Command::Help: return "help";
    case Command::Version: return "--version";
    }
    return "";
}

std::string usage_text(Command command) {
    if (command == Command::Run || command == Command::Show || command == Command::Probe) {
        return lead("usage: ", "       ", synopsis(command).c_str());
    }
    std::string out;
    for (Command each : {Command::Run, Command::Show, Command::Probe}) {
        // Only the first synopsis gets "usage: "; the others get seven blanks, the same width, so
        // the commands line up.
        out += lead(out.empty() ? "usage: " : "       ", "       ", synopsis(each).c_str());
    }
    return out +
           "Any command also takes --no-log-time: standard error lines without the time.\n"
           "site-agent COMMAND -h says what each of its options does; site-agent --version.\n";
}

std::string help_text(Command command) {
    const auto& options = options_of(command);
    // Without a table there is nothing to lay out, so Help and Version get the usage text alone.
    if (options.empty()) return usage_text(command);
    const auto label = [](const OptionHelp& option) {
        return std::string(option.name) + (option.value != nullptr ? std::string(" ") + option.value : "");
    };
    // Starts from the label of the line added after the table, which has to fit the column as
    // well.
    std::size_t width = std::strlen("-h, --help");
    for (const OptionHelp& option : options) width = std::max(width, label(option).size());
    std::string out = usage_text(command) + "\n";
    const auto line = [&out, width](const std::string& name, const char* meaning) {
        // `width` is at least the length of each label, so the unsigned subtraction cannot wrap
        // and two blanks or more remain. For run the longest label is "--plugin-output FILE|-"
        // with 22 characters; "--plugin PATH" has 13 and gets 22 + 2 - 13 = 11 blanks.
        out += "  " + name + std::string(width + 2 - name.size(), ' ') + meaning + "\n";
    };
    for (const OptionHelp& option : options) line(label(option), option.meaning);
    line("-h, --help", "this help");
    // Asks the table instead of naming commands: show has no --plugin, so its help does not print
    // the path.
    if (find_option(command, "--plugin") != nullptr) {
        out += std::string("\nWithout --plugin: ") + KPX_DEFAULT_PLUGIN + "\n";
    }
    return out;
}

const char* default_plugin_path() { return KPX_DEFAULT_PLUGIN; }

std::string version_text() { return std::string("site-agent ") + KPX_VERSION + "\n"; }

} // namespace site
