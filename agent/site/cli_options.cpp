/*
 * Turns the argument vector into a CommandLine in two stages: collect() gathers the options into a
 * map from name to value without knowing the command, then the branch for run, show or probe takes
 * out the ones it reads. Taking erases the entry, so whatever is left at the end is an option the
 * command does not have. The parse stops at the first mistake, with one line in `error`.
 */
#include "cli_options.h"

#include <cerrno>
#include <cstdlib>
#include <map>

#include "probe_options.h"
#include "site_config.h"

namespace site {

namespace {

// The digit test in front is needed because strtoull skips leading blanks and accepts a sign: "-1"
// would come back wrapped to a huge number. `out` is written only on success.
bool parse_count(const std::string& text, unsigned long long high, unsigned long long& out) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // Overflow shows only in errno, hence the reset before the call. `*end` catches trailing text,
    // so "12x" fails.
    if (errno != 0 || *end != '\0' || value > high) return false;
    out = value;
    return true;
}

bool is_help(const std::string& word) { return word == "--help" || word == "-h"; }

// Options that take no value, and options that may be given more than once.
constexpr const char* kFlags[] = {"--no-log-time", "--decimal", "--changes"};
constexpr const char* kRepeatable[] = {"--baud", "--parity", "--stop-bits"};

// N is deduced from the array, so tables of different lengths share one lookup.
template <std::size_t N>
bool listed(const char* const (&names)[N], const std::string& name) {
    for (const char* listed_name : names) {
        if (name == listed_name) return true;
    }
    return false;
}

using OptionValues = std::multimap<std::string, std::string>;

// Collects "--name value" and "--name=value" pairs and the flags; each option at
// most once unless it is repeatable. A value that looks like an option means the
// real value was left out.
bool collect(int argc, char** argv, OptionValues& values, std::string& error) {
    for (int i = 2; i < argc; ++i) {
        std::string name = argv[i];
        if (name.rfind("--", 0) != 0) {
            error = "unexpected argument \"" + name + "\"";
            return false;
        }
        std::string value;
        // The first "=" splits, so "--publish=a=b" gives the value "a=b".
        const auto equals = name.find('=');
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
            if (listed(kFlags, name)) {
                error = name + " takes no value";
                return false;
            }
        } else if (listed(kFlags, name)) {
            // a flag: present or not
        } else if (i + 1 < argc) {
            // The next word is consumed whatever it is; the check below refuses it when it starts
            // with "--".
            value = argv[++i];
        } else {
            error = name + " needs a value";
            return false;
        }
        // Holds for the "=" form as well. A flag has an empty value here and passes, and so does a
        // value with a single leading dash.
        if (value.rfind("--", 0) == 0) {
            error = name + " needs a value, not the option \"" + value + "\"";
            return false;
        }
        if (values.count(name) > 0 && !listed(kRepeatable, name)) {
            error = name + " given twice";
            return false;
        }
        values.emplace(name, value);
    }
    return true;
}

// Removes one entry per call, so a repeatable option is drained by calling until false comes back.
// `out` is untouched when the option is absent.
bool take(OptionValues& values, const char* name, std::string& out) {
    const auto found = values.find(name);
    if (found == values.end()) return false;
    out = found->second;
    values.erase(found);
    return true;
}

bool take_flag(OptionValues& values, const char* name) {
    std::string ignored;
    return take(values, name, ignored);
}

// A required option with a value that is not empty: "run needs --plugin PATH".
bool take_required(OptionValues& values, const char* command, const char* name,
                   const char* placeholder, std::string& out, std::string& error) {
    // An option given as "--history=" is stored with an empty value and gets the same message as a
    // missing one.
    if (take(values, name, out) && !out.empty()) return true;
    error = std::string(command) + " needs " + name + " " + placeholder;
    return false;
}

bool parse_format(const std::string& text, ShowFormat& format, std::string& error) {
    const struct {
        const char* name;
        ShowFormat format;
    } formats[] = {
        {"grid", ShowFormat::Grid}, {"csv", ShowFormat::Csv}, {"jsonl", ShowFormat::Jsonl}};
    for (const auto& known : formats) {
        if (text == known.name) {
            format = known.format;
            return true;
        }
    }
    error = "--format: \"" + text + "\" should be grid, csv or jsonl";
    return false;
}

bool parse_show(OptionValues& values, ShowOptions& show, std::string& error) {
    std::string text;
    unsigned long long number = 0;
    if (!take_required(values, "show", "--history", "FILE", show.history, error)) return false;
    if (take(values, "--data-id", text)) {
        if (!parse_count(text, 4294967295ull, number)) {
            error = "--data-id: \"" + text + "\" should be a data id from 0 to 4294967295";
            return false;
        }
        // 4294967295 is the largest 32-bit value, so the cast loses nothing.
        show.data_id = static_cast<std::uint32_t>(number);
    }
    if (take(values, "--last", text)) {
        // parse_count has no lower bound, so zero is refused separately.
        if (!parse_count(text, 1000000000ull, number) || number == 0) {
            error = "--last: \"" + text + "\" should be a whole number from 1";
            return false;
        }
        show.last = static_cast<long long>(number);
    }
    if (take(values, "--format", text) && !parse_format(text, show.format, error)) return false;
    show.decimal = take_flag(values, "--decimal");
    show.changes = take_flag(values, "--changes");
    // Checked once the format and both flags are taken, so their order on the command line does
    // not matter. With both flags given, the message names --decimal.
    if ((show.decimal || show.changes) && show.format != ShowFormat::Grid) {
        error = std::string(show.decimal ? "--decimal" : "--changes") + " is for the grid only";
        return false;
    }
    return true;
}

bool parse_probe(OptionValues& values, ProbeOptions& probe, std::string& error) {
    std::string text;
    unsigned long long number = 0;
    if (!take_required(values, "probe", "--plugin", "PATH", probe.plugin, error)) return false;
    if (!take_required(values, "probe", "--port", "PATH", probe.port, error)) return false;
    // Each turn adds one given --baud to the list; the loop ends when the map holds no more of
    // them.
    while (take(values, "--baud", text)) {
        if (!add_bauds(text, probe.bauds, error)) return false;
    }
    while (take(values, "--parity", text)) {
        if (!add_parities(text, probe.parities, error)) return false;
    }
    while (take(values, "--stop-bits", text)) {
        if (!add_stop_bits(text, probe.stop_bits, error)) return false;
    }
    // Called after the three loops, when the lists hold what was given.
    default_probe_lists(probe);
    if (take(values, "--address", text)) {
        const auto dash = text.find('-');
        unsigned long long low = 0;
        unsigned long long high = 0;
        // A lone address fills both ends: "5" gives low 5 and high 5, and the comma expression
        // supplies the true. "1-20" is cut at the first dash into 1 and 20; "1-" leaves an empty
        // half, which parse_count refuses.
        const bool ok = dash == std::string::npos
                            ? parse_count(text, 247, low) && (high = low, true)
                            : parse_count(text.substr(0, dash), 247, low) &&
                                  parse_count(text.substr(dash + 1), 247, high);
        // parse_count caps each half at 247 but lets 0 through, so the lower limit and the order
        // are tested here: "0-5" and "20-10" both fail.
        if (!ok || low < 1 || high < low) {
            error = "--address: \"" + text +
                    "\" should be an address A or a range A-B within 1 to 247";
            return false;
        }
        probe.first_address = static_cast<int>(low);
        probe.last_address = static_cast<int>(high);
    }
    if (take(values, "--timeout-ms", text)) {
        if (!parse_count(text, 60000, number) || number == 0) {
            error = "--timeout-ms: \"" + text + "\" should be a whole number from 1 to 60000";
            return false;
        }
        probe.timeout_ms = static_cast<int>(number);
    }
    return true;
}

} // namespace

bool parse_command_line(int argc, char** argv, CommandLine& line, std::string& error) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (is_help(command) || command == "help") {
        line.command = Command::Help;
        return true;
    }
    if (command != "run" && command != "show" && command != "probe") {
        error = command.empty() ? "no command given" : "unknown command \"" + command + "\"";
        return false;
    }
    // Runs before collect(), so a request for help wins over mistakes elsewhere: "run --rounds x
    // -h" is help, not an error.
    for (int i = 2; i < argc; ++i) {
        if (is_help(argv[i])) {
            line.command = Command::Help;
            return true;
        }
    }
    OptionValues values;
    if (!collect(argc, argv, values, error)) return false;
    // Taken before the branches because it belongs to every command; left in the map, it would be
    // reported as unknown.
    line.log_time = !take_flag(values, "--no-log-time");
    if (command == "run") {
        line.command = Command::Run;
        RunOptions& run = line.run;
        if (!take_required(values, "run", "--plugin", "PATH", run.plugin, error)) return false;
        if (!take_required(values, "run", "--config", "FILE", run.config, error)) return false;
        // The result is ignored because both are optional: when absent, the string keeps its
        // initial value.
        take(values, "--publish", run.publish);
        take(values, "--history", run.history);
        std::string text;
        unsigned long long number = 0;
        if (take(values, "--rounds", text)) {
            if (!parse_count(text, 1000000000ull, number) || number == 0) {
                error = "--rounds: \"" + text + "\" should be a whole number from 1";
                return false;
            }
            run.rounds = static_cast<unsigned long>(number);
        }
    } else if (command == "show") {
        line.command = Command::Show;
        if (!parse_show(values, line.show, error)) return false;
    } else {
        line.command = Command::Probe;
        if (!parse_probe(values, line.probe, error)) return false;
    }
    // "run --last 5" ends up here: the run branch does not take --last, so it is still in the map.
    if (!values.empty()) {
        error = "unknown option " + values.begin()->first + " for " + command;
        return false;
    }
    return true;
}

} // namespace site
