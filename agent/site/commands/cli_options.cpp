/*
 * Checks the command line against the option tables of cli_usage and fills a CommandLine.
 * parse_words settles help, version and the command word first, then has collect() look up each
 * option in the command's table and store it in a map, from which the command's own parse function
 * takes its entries. A refusal leaves one line in `error`, while `usage_of` and `unknown_option`
 * tell the caller how to present it. parse_command_line escapes that line in one place, so the
 * functions before it insert typed text as it stands.
 */
#include "commands/cli_options.h"

#include <cerrno>
#include <cstdlib>
#include <map>

#include "config/site_config.h"
#include "near_option.h"
#include "printable.h"
#include "probe/probe_options.h"

namespace site {

namespace {

// Accepts plain digits only: strtoull alone would also take leading blanks or a sign and turn "-1"
// into a huge value. With `high` at 247, "247" passes while "248" and "24x" fail.
bool parse_count(const std::string& text, unsigned long long high, unsigned long long& out) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // ULLONG_MAX is a proper result as well as the overflow result, so only errno tells the two
    // apart; it has to be cleared before the call.
    if (errno != 0 || *end != '\0' || value > high) return false;
    out = value;
    return true;
}

bool is_help(const std::string& word) { return word == "--help" || word == "-h"; }

using OptionValues = std::multimap<std::string, std::string>;

// Candidates for the suggestion come from the table of `command` alone, so an option of another
// command is not proposed.
std::string unknown_option(Command command, const std::string& name) {
    std::vector<std::string> known;
    for (const OptionHelp& option : options_of(command)) known.emplace_back(option.name);
    return "unknown option \"" + name + "\"" + cli::did_you_mean(name, known);
}

// What may come first: a command, or the options that stand alone.
std::string unknown_command(const std::string& word) {
    std::vector<std::string> known = {"--help", "-h", "--version", "help"};
    for (Command command : {Command::Run, Command::Show, Command::Probe}) {
        known.emplace_back(command_name(command));
    }
    return "unknown command \"" + word + "\"" + cli::did_you_mean(word, known);
}

// Collects "--name value" and "--name=value" pairs and the flags of `command`;
// each option at most once unless it is repeatable. A value that looks like an
// option means the real value was left out. The first mistake is named.
bool collect(int argc, char** argv, Command command, OptionValues& values, bool& unknown,
             std::string& error) {
    for (int i = 2; i < argc; ++i) {
        std::string name = argv[i];
        if (name.rfind("--", 0) != 0) {
            error = "unexpected argument \"" + name + "\"";
            return false;
        }
        std::string value;
        const auto equals = name.find('=');
        const bool inline_value = equals != std::string::npos;
        if (inline_value) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        // Looked up after "=value" is cut off, since the table holds bare names. An unknown name
        // ends the parse before its value is judged, so a lone "--bogus" is reported as unknown,
        // not as lacking a value.
        const OptionHelp* option = find_option(command, name);
        if (option == nullptr) {
            unknown = true;
            error = unknown_option(command, name);
            return false;
        }
        // The table marks a flag by having no value placeholder.
        const bool flag = option->value == nullptr;
        if (flag && inline_value) {
            error = name + " takes no value";
            return false;
        }
        if (!flag && !inline_value) {
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return false;
            }
            // Moves past the value, so the loop does not read it as the next option.
            value = argv[++i];
        }
        // Refused in both forms, "--config --rounds" and "--config=--rounds". A single "-" passes,
        // which --plugin-output relies on, and so does the empty value of a flag.
        if (value.rfind("--", 0) == 0) {
            error = name + " needs a value, not the option \"" + value + "\"";
            return false;
        }
        // Covers flags too: a second --changes is refused.
        if (values.count(name) > 0 && !option->repeatable) {
            error = name + " given twice";
            return false;
        }
        values.emplace(name, value);
    }
    return true;
}

// Erasing marks the entry as read: parse_words refuses whatever remains, and a repeated option
// comes out one value per call. When the option is absent, `out` keeps its content.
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

// A required option with a value that is not empty: "show needs --history FILE".
bool take_required(OptionValues& values, const char* command, const char* name,
                   const char* placeholder, std::string& out, std::string& error) {
    // An option given empty, as in "--config=", is refused like a missing one.
    if (take(values, name, out) && !out.empty()) return true;
    error = std::string(command) + " needs " + name + " " + placeholder;
    return false;
}

// --plugin, or the installed plug-in when it is not given; given empty, refused.
bool take_plugin(OptionValues& values, const char* command, std::string& out,
                 std::string& error) {
    if (!take(values, "--plugin", out)) {
        out = default_plugin_path();
        return true;
    }
    if (!out.empty()) return true;
    error = std::string(command) + " needs --plugin PATH";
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
    error = "--format: \"" + text + "\" should be grid, csv or jsonl" +
            cli::did_you_mean(text, {"grid", "csv", "jsonl"});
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
        // The limit above is the largest 32-bit value, so nothing is cut off.
        show.data_id = static_cast<std::uint32_t>(number);
    }
    // Taken before --last, because the default count depends on the format.
    if (take(values, "--format", text) && !parse_format(text, show.format, error)) return false;
    // The grid is for a person, the exports for other tools: all unless told.
    show.last = show.format == ShowFormat::Grid ? 1 : 0;
    // Overrides the default just set: "--format csv --last 5" ends with 5, and "--format grid
    // --last all" with 0.
    if (take(values, "--last", text)) {
        if (text == "all") {
            // 0 means every record only in the stored form; typed as a number it is refused below.
            show.last = 0;
        } else if (!parse_count(text, 1000000000ull, number) || number == 0) {
            error = "--last: \"" + text + "\" should be a whole number from 1, or all";
            return false;
        } else {
            show.last = static_cast<long long>(number);
        }
    }
    show.decimal = take_flag(values, "--decimal");
    show.changes = take_flag(values, "--changes");
    // Needs the final format and both flags, so it comes after all of them are taken. If both
    // flags are given, only --decimal is named.
    if ((show.decimal || show.changes) && show.format != ShowFormat::Grid) {
        error = std::string(show.decimal ? "--decimal" : "--changes") + " is for the grid only";
        return false;
    }
    return true;
}

bool parse_probe(OptionValues& values, ProbeOptions& probe, std::string& error) {
    std::string text;
    unsigned long long number = 0;
    if (!take_plugin(values, "probe", probe.plugin, error)) return false;
    if (!take_required(values, "probe", "--port", "PATH", probe.port, error)) return false;
    // The option is repeatable, so the map may hold several entries; each turn takes one and adds
    // it to the list.
    while (take(values, "--baud", text)) {
        if (!add_bauds(text, probe.bauds, error)) return false;
    }
    while (take(values, "--parity", text)) {
        if (!add_parities(text, probe.parities, error)) return false;
    }
    while (take(values, "--stop-bits", text)) {
        if (!add_stop_bits(text, probe.stop_bits, error)) return false;
    }
    // Has to stay behind the three loops, which first put the given values into the lists.
    default_probe_lists(probe);
    if (take(values, "--address", text)) {
        const auto dash = text.find('-');
        unsigned long long low = 0;
        unsigned long long high = 0;
        // Without a dash both ends get the same number: "17" gives 17 to 17. "10-12" is split into
        // 10 and 12. Only the first dash splits, so "10-12-14" leaves "12-14" for the second half,
        // where parse_count stops at the dash and fails.
        const bool ok = dash == std::string::npos
                            ? parse_count(text, 247, low) && (high = low, true)
                            : parse_count(text.substr(0, dash), 247, low) &&
                                  parse_count(text.substr(dash + 1), 247, high);
        // The upper limit is already enforced for each half; 0 and a reversed range such as
        // "12-10" are caught here.
        if (!ok || low < 1 || high < low) {
            error = "--address: \"" + text +
                    "\" should be an address A or a range A-B within 1 to 247";
            return false;
        }
        probe.first_address = static_cast<int>(low);
        probe.last_address = static_cast<int>(high);
    }
    if (take(values, "--timeout-ms", text)) {
        // parse_count accepts 0, so it is excluded by hand.
        if (!parse_count(text, 60000, number) || number == 0) {
            error = "--timeout-ms: \"" + text + "\" should be a whole number from 1 to 60000";
            return false;
        }
        probe.timeout_ms = static_cast<int>(number);
    }
    probe.first = take_flag(values, "--first");
    return true;
}

bool parse_run(OptionValues& values, RunOptions& run, std::string& error) {
    if (!take_plugin(values, "run", run.plugin, error)) return false;
    if (!take_required(values, "run", "--config", "FILE", run.config, error)) return false;
    take(values, "--publish", run.publish);
    take(values, "--history", run.history);
    // The empty name is refused before "-" is turned into an empty string, because empty is the
    // stored form of standard output. In the other order "-" itself would be refused.
    if (take(values, "--plugin-output", run.plugin_output)) {
        if (run.plugin_output.empty()) {
            error = "--plugin-output needs a file name, or - for standard output";
            return false;
        }
        if (run.plugin_output == "-") run.plugin_output.clear();
    }
    std::string text;
    unsigned long long number = 0;
    if (take(values, "--rounds", text)) {
        if (!parse_count(text, 1000000000ull, number) || number == 0) {
            error = "--rounds: \"" + text + "\" should be a whole number from 1";
            return false;
        }
        // At most 1000000000, which fits even where unsigned long has 32 bits.
        run.rounds = static_cast<unsigned long>(number);
    }
    if (take(values, "--duration", text)) {
        if (!parse_count(text, 1000000000ull, number) || number == 0) {
            error = "--duration: \"" + text + "\" should be a whole number of seconds from 1";
            return false;
        }
        run.duration_s = static_cast<unsigned long>(number);
    }
    return true;
}

bool parse_words(int argc, char** argv, CommandLine& line, std::string& error) {
    const std::string word = argc > 1 ? argv[1] : "";
    // Both start as Help, so a return before a command is recognised leaves the overview as the
    // usage to show.
    line.command = Command::Help;
    line.usage_of = Command::Help;
    if (is_help(word) || word == "help") {
        // "help run" is "run -h".
        const std::string topic = word == "help" && argc > 2 ? argv[2] : "";
        // Only the word "help" reads a topic. After "-h run" the topic is empty and the overview
        // is shown.
        for (Command command : {Command::Run, Command::Show, Command::Probe}) {
            if (topic == command_name(command)) line.usage_of = command;
        }
        if (!topic.empty() && line.usage_of == Command::Help) {
            error = unknown_command(topic);
            return false;
        }
        return true;
    }
    if (word == "--version") {
        line.command = Command::Version;
        return true;
    }
    // Help serves as "no match" here, since the word "help" has already returned above.
    Command command = Command::Help;
    for (Command known : {Command::Run, Command::Show, Command::Probe}) {
        if (word == command_name(known)) command = known;
    }
    if (command == Command::Help) {
        error = word.empty() ? "no command given" : unknown_command(word);
        return false;
    }
    // Set before the options are read, so a refusal further down still points to this command's
    // usage.
    line.usage_of = command;
    // Scanned before collect(), so help or version wins over a mistake elsewhere: "run --bogus -h"
    // is the help of run. Whichever of the two comes first decides, and a word standing in a
    // value's place counts as well.
    for (int i = 2; i < argc; ++i) {
        // line.command is still Help from the start, and usage_of already names the command.
        if (is_help(argv[i])) return true;
        if (std::string(argv[i]) == "--version") {
            line.command = Command::Version;
            return true;
        }
    }
    OptionValues values;
    if (!collect(argc, argv, command, values, line.unknown_option, error)) return false;
    line.log_time = !take_flag(values, "--no-log-time");
    // Assigned only once collect() has succeeded; a refusal there leaves Help in place.
    line.command = command;
    switch (command) {
    case Command::Run:
        if (!parse_run(values, line.run, error)) return false;
        break;
    case Command::Show:
        if (!parse_show(values, line.show, error)) return false;
        break;
    // Reached by Probe: Help was refused above, and Version is not among the commands matched.
    default:
        if (!parse_probe(values, line.probe, error)) return false;
        break;
    }
    if (!values.empty()) { // an option in the table that its command does not read
        line.unknown_option = true;
        // Help has an empty table, so there are no candidates to suggest. The command's own table
        // holds this very name and would offer it back.
        error = unknown_option(Command::Help, values.begin()->first);
        return false;
    }
    return true;
}

} // namespace

bool parse_command_line(int argc, char** argv, CommandLine& line, std::string& error) {
    if (parse_words(argc, argv, line, error)) return true;
    error = cli::printable(error); // what was typed may hold a control character
    return false;
}

} // namespace site
