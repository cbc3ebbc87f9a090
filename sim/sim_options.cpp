/*
 * Turns unit-sim's command line into a SimOptions and writes its help text. parse_words takes the
 * words from left to right, pairs each option with its value and hands both to apply, which checks
 * and stores them; check_together then judges the options against one another. The kValueOptions
 * table decides which names take a value and feeds both the help and the suggestions for mistyped
 * names. The first bad word ends the parse with one line of error, and what was stored before it
 * stays in the options.
 */
#include "sim_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "near_option.h"
#include "printable.h"

namespace unit_sim {

namespace {

// One row of kValueOptions. A new row also needs a branch in apply, where a name without one is
// read as --stop-bits, and one in what_it_takes unless its value is a probability.
struct OptionHelp {
    const char* name;
    const char* value; // what the value is, as in the usage
    const char* text;
};

// Every option taking a value, in the usage's order, with its line of help.
const OptionHelp kValueOptions[] = {
    {"--link", "PATH", "symbolic link made to the pseudo-terminal's device (required)"},
    {"--address", "N", "slave address served, 1-247 (default 1); again for more units"},
    {"--seed", "S", "seed of the register values and of the fault draws (default 1)"},
    {"--timeouts", "P", "probability that a request gets no answer"},
    {"--exceptions", "P", "probability of an exception answer (0x06, server device busy)"},
    {"--bad-crc", "P", "probability of an answer with a corrupted CRC"},
    {"--late", "P", "probability that an answer comes --late-ms late"},
    {"--late-ms", "MS", "added before a late answer"},
    {"--late-address", "N", "only this unit answers late (again for more; default all)"},
    {"--busy", "queue|drop", "a request reaching a busy unit waits its turn, or is dropped"},
    {"--delay-ms", "MS", "added before every answer"},
    {"--pace", "off|BAUD", "wire time of each answer: at the port's settings, none, or BAUD 8N1"},
    {"--baud", "B", "the units' own baud rate; any when not given"},
    {"--parity", "N|E|O", "the units' own parity (a pty shows odd or not); any when not given"},
    {"--stop-bits", "1|2", "the units' own stop bits; any when not given"},
    {"--silence-address", "N", "SIGUSR1 silences only this unit (again for more); default all"},
    {"--echo", "P", "probability that a request is handed back before its answer (1: all)"},
    {"--noise", "P", "probability of 1-4 bytes of noise ahead of an answer"},
    {"--split", "P", "probability that an answer comes in 2-3 pieces, 2-16 ms apart"},
};

// The options without a value, each ending the parse.
const char* const kFlagOptions[] = {"-h", "--help", "--version"};

// The flags are included, so that a mistyped --version can be matched as well as an option that
// takes a value.
std::vector<std::string> known_names() {
    std::vector<std::string> names;
    for (const auto& option : kValueOptions) names.emplace_back(option.name);
    for (const char* option : kFlagOptions) names.emplace_back(option);
    return names;
}

// The match is exact: a shortened name such as --addr is not accepted.
bool takes_value(const std::string& name) {
    return std::any_of(std::begin(kValueOptions), std::end(kValueOptions),
                       [&](const OptionHelp& option) { return name == option.name; });
}

// Takes decimal text from low to high, both included, and leaves out unchanged on failure. Empty
// text is refused first, since strtoll would give 0 with end at the terminator, which looks valid.
bool parse_long(const std::string& text, long long low, long long high, long long& out) {
    if (text.empty()) return false;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be used up: "12x" stops at the x and "1.5" at the point, so both are
    // refused.
    if (errno != 0 || *end != '\0' || value < low || value > high) return false;
    out = value;
    return true;
}

bool parse_probability(const std::string& text, double& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The range is tested in negated form to refuse "nan", which strtod accepts: comparisons with
    // it are false, so value < 0.0 || value > 1.0 would let it through.
    if (errno != 0 || *end != '\0' || !(value >= 0.0 && value <= 1.0)) return false;
    out = value;
    return true;
}

std::string unknown_option(const std::string& name) {
    return "unknown option \"" + name + "\"" + cli::did_you_mean(name, known_names());
}

// What an option's value should be, in a refusal: "should be an address from 1
// to 247".
std::string what_it_takes(const std::string& name) {
    // The limits in these texts repeat those in apply by hand, so change both together.
    if (name == "--link") return "should be a path";
    if (name == "--address" || name == "--late-address" || name == "--silence-address") {
        return "should be an address from 1 to 247";
    }
    if (name == "--seed") return "should be a whole number from 0 to 4294967295";
    if (name == "--late-ms" || name == "--delay-ms") {
        return "should be a whole number of milliseconds from 0 to 60000";
    }
    if (name == "--busy") return "should be queue or drop";
    if (name == "--pace") return "should be off or a speed from 300 to 4000000 Bd";
    if (name == "--baud") return "should be a standard speed from 300 to 921600 Bd";
    if (name == "--parity") return "should be N, E or O";
    if (name == "--stop-bits") return "should be 1 or 2";
    return "should be a probability from 0 to 1";
}

// The values an option takes by name, for the near miss of a mistyped one.
std::vector<std::string> named_values(const std::string& name) {
    if (name == "--busy") return {"queue", "drop"};
    if (name == "--pace") return {"off"};
    if (name == "--parity") return {"N", "E", "O"};
    // Numbers and paths have no names to compare a mistyped value with.
    return {};
}

// Applies one option's value; false if the value is bad.
bool apply(const std::string& name, const std::string& value, SimOptions& options) {
    // A repeated option overwrites its earlier value, so --seed 1 --seed 2 leaves 2; the three
    // address options add to their lists instead.
    long long number = 0;
    if (name == "--link") {
        options.link = value;
        // An empty path is refused here, so --link= is reported as a bad value and not as a
        // missing option.
        return !value.empty();
    }
    if (name == "--address" || name == "--late-address" || name == "--silence-address") {
        // Duplicates and addresses not served pass here; check_together finds them once the lists
        // are complete.
        if (!parse_long(value, 1, 247, number)) return false;
        (name == "--address"        ? options.addresses
         : name == "--late-address" ? options.late_addresses
                                    : options.silence_addresses)
            .push_back(static_cast<int>(number));
        return true;
    }
    if (name == "--seed") {
        // The upper limit is the largest 32-bit value, so the cast below loses nothing.
        if (!parse_long(value, 0, 4294967295LL, number)) return false;
        options.seed = static_cast<std::uint32_t>(number);
        return true;
    }
    if (name == "--timeouts") return parse_probability(value, options.faults.timeouts);
    if (name == "--exceptions") return parse_probability(value, options.faults.exceptions);
    if (name == "--bad-crc") return parse_probability(value, options.faults.bad_crc);
    if (name == "--late") return parse_probability(value, options.faults.late);
    if (name == "--echo") return parse_probability(value, options.wire_faults.echo);
    if (name == "--noise") return parse_probability(value, options.wire_faults.noise);
    if (name == "--split") return parse_probability(value, options.wire_faults.split);
    if (name == "--late-ms" || name == "--delay-ms") {
        if (!parse_long(value, 0, 60000, number)) return false;
        (name == "--late-ms" ? options.late_ms : options.delay_ms) = static_cast<long>(number);
        return true;
    }
    if (name == "--busy") {
        if (value != "queue" && value != "drop") return false;
        options.busy = value == "queue" ? BusyPolicy::Queue : BusyPolicy::Drop;
        return true;
    }
    if (name == "--pace") {
        // Either form of --pace replaces Pace::Port, which therefore stays just when the option is
        // not given.
        if (value == "off") {
            options.pace = Pace::Off;
            return true;
        }
        if (!parse_long(value, 300, 4000000, number)) return false;
        // pace_baud counts only with Pace::Fixed: a later --pace off changes pace and leaves the
        // number as it was.
        options.pace = Pace::Fixed;
        options.pace_baud = static_cast<long>(number);
        return true;
    }
    if (name == "--baud") {
        // Being in range is not enough: the speed must also be one that is_terminal_baud accepts.
        // --pace has no such test.
        if (!parse_long(value, 300, 921600, number) || !is_terminal_baud(static_cast<long>(number))) {
            return false;
        }
        options.settings.baud = static_cast<long>(number);
        return true;
    }
    if (name == "--parity") {
        if (value != "N" && value != "E" && value != "O") return false;
        options.settings.parity = value[0];
        return true;
    }
    // --stop-bits
    if (value != "1" && value != "2") return false;
    // Digit to number: '2' - '0' is 2.
    options.settings.stop_bits = value[0] - '0';
    return true;
}

// Looks for each value among those before it: in 3, 5, 3 the last one finds the first, and the
// error reads "--address 3 given twice". True means an error here, the opposite of the other
// checks.
bool appears_twice(const std::vector<int>& values, const std::string& option, std::string& error) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (std::find(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(i),
                      values[i]) != values.begin() + static_cast<std::ptrdiff_t>(i)) {
            error = option + " " + std::to_string(values[i]) + " given twice";
            return true;
        }
    }
    return false;
}

// The checks across options, once all are read.
bool check_together(SimOptions& options, std::string& error) {
    if (options.link.empty()) {
        error = "--link PATH is required";
        return false;
    }
    // The default goes in before the subsets are checked, so --late-address 1 is accepted without
    // --address, while --late-address 2 alone is refused as not served.
    if (options.addresses.empty()) options.addresses.push_back(1);
    if (appears_twice(options.addresses, "--address", error)) return false;
    const std::pair<const std::vector<int>*, const char*> subsets[] = {
        {&options.late_addresses, "--late-address"},
        {&options.silence_addresses, "--silence-address"}};
    // An empty subset passes and keeps its meaning of all units.
    for (const auto& subset : subsets) {
        if (appears_twice(*subset.first, subset.second, error)) return false;
        for (int address : *subset.first) {
            if (std::find(options.addresses.begin(), options.addresses.end(), address) ==
                options.addresses.end()) {
                error = std::string(subset.second) + " " + std::to_string(address) +
                        " is not an address served";
                return false;
            }
        }
    }
    const FaultRates& f = options.faults;
    // A request draws one of these four faults or none, so their rates share a total of 1: 0.5,
    // 0.3, 0.2 and 0.1 make 1.1 and are refused. --echo, --noise and --split stay out of the sum
    // and may each be 1.
    if (f.timeouts + f.exceptions + f.bad_crc + f.late > 1.0) {
        error = "--timeouts, --exceptions, --bad-crc and --late add up to more than 1";
        return false;
    }
    return true;
}

} // namespace

// -h and --help share one row here, though kFlagOptions has an entry for each. The copied pointers
// are to string literals, so they outlive the vector.
std::vector<SimOptionHelp> sim_option_help() {
    std::vector<SimOptionHelp> options;
    for (const auto& option : kValueOptions) options.push_back({option.name, option.value, option.text});
    options.push_back({"-h, --help", nullptr, "this help"});
    options.push_back({"--version", nullptr, "the program's version"});
    return options;
}

std::string sim_help() {
    static constexpr std::size_t kNameWidth = 21; // the texts line up after the longest
    std::string help = kSimUsage;
    help += "\noptions:\n";
    const auto add = [&help](std::string left, const char* text) {
        // Pads to 21 characters: "--link PATH" has 11 and gets 10 spaces. A longer entry would
        // still get one space, so it cannot run into its text.
        left.resize(std::max(left.size() + 1, kNameWidth), ' ');
        help += "  " + left + text + "\n";
    };
    for (const auto& option : sim_option_help()) {
        add(std::string(option.name) + (option.value != nullptr ? std::string(" ") + option.value : ""),
            option.text);
    }
    help += "\nSIGUSR1 makes the units fall silent, the next one makes them answer again;\n"
            "SIGINT, SIGTERM, SIGHUP or SIGPIPE stop unit-sim with a summary on standard\n"
            "error, and its link is removed.\n";
    return help;
}

namespace {

bool parse_words(int argc, char** argv, SimOptions& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        // Returns without check_together, so --help works without --link. A bad word before it
        // still fails first, and in "--link --help" it is taken as the value of --link and
        // refused.
        if (name == "--help" || name == "-h") {
            options.help = true;
            return true;
        }
        if (name == "--version") {
            options.version = true;
            return true;
        }
        std::string value;
        const auto equals = name.find('=');
        // Words starting with two dashes are split at the first =, so --link=/tmp/a=b gives the
        // path /tmp/a=b. -h=1 stays whole and ends as an unknown option.
        const bool inline_value = name.rfind("--", 0) == 0 && equals != std::string::npos;
        if (inline_value) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        // Bare flags have returned above, so a flag found here was written like --help=x.
        if (inline_value && std::find(std::begin(kFlagOptions), std::end(kFlagOptions), name) !=
                                std::end(kFlagOptions)) {
            error = name + " takes no value";
            return false;
        }
        if (!takes_value(name)) {
            // A lone dash or an empty word counts as an argument, not as an option.
            error = name.size() > 1 && name[0] == '-' ? unknown_option(name)
                                                      : "unexpected argument \"" + name + "\"";
            return false;
        }
        if (!inline_value) {
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return false;
            }
            // Steps past the value, or the loop would read it as the next option.
            value = argv[++i];
        }
        // A value that looks like an option means the real value was left out.
        if (value.rfind("--", 0) == 0) {
            // This holds for inline values too. A single dash passes, so --delay-ms -5 reaches
            // apply and is refused there for its range.
            error = name + " needs a value, not the option \"" + value + "\"";
            return false;
        }
        if (!apply(name, value, options)) {
            error = name + ": \"" + value + "\" " + what_it_takes(name) +
                    cli::did_you_mean(value, named_values(name));
            return false;
        }
    }
    return check_together(options, error);
}

} // namespace

// True also after --help or --version, so look at those flags first: the other options have then
// not been checked together, and link may be empty.
bool parse_sim_options(int argc, char** argv, SimOptions& options, std::string& error) {
    if (parse_words(argc, argv, options, error)) return true;
    error = cli::printable(error); // what was typed may hold a control character
    return false;
}

} // namespace unit_sim
