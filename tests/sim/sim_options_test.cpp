// unit-sim's command line in-process: the options added for busy units, late
// addresses and the units' serial settings, and the hint for a mistyped option.
// (The program's messages and exit codes are checked on the real process.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "near_option.h"
#include "sim_options.h"

namespace sim_test {
namespace {

using unit_sim::BusyPolicy;
using unit_sim::SimOptions;

// Parses "unit-sim --link L" followed by `args`; the error, empty when accepted.
std::string parse(std::vector<std::string> args, SimOptions& options) {
    // The three words go in front because the parser is handed an argv whose first entry is the
    // program's name. `args` is taken by value, so a const table of cases can be passed in and
    // stays as it was. "--link L" is there so that a case fails for its own options and not for a
    // missing path.
    args.insert(args.begin(), {"unit-sim", "--link", "L"});
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, so the insert above has to come first: growing
    // the vector afterwards could move the strings and leave `argv` dangling.
    for (std::string& arg : args) argv.push_back(arg.data());
    std::string error;
    const bool ok = unit_sim::parse_sim_options(static_cast<int>(argv.size()), argv.data(),
                                                options, error);
    // Ties the two results together for whichever test calls this: success must leave `error`
    // empty, and a refusal must say something. That is why the tests need to compare the text
    // alone.
    EXPECT_EQ(ok, error.empty()) << error;
    return error;
}

// Runs from an untouched command line to a full one, then takes the wire faults, the pace and the
// second busy policy apart. Each group parses into its own SimOptions, so nothing set by one can
// pass for the result of another.
TEST(SimOptionsTest, TakesTheBusyPolicyLateAddressesAndSerialSettings) {
    SimOptions defaults;
    ASSERT_EQ(parse({}, defaults), "");
    EXPECT_EQ(defaults.busy, BusyPolicy::Queue);
    EXPECT_TRUE(defaults.late_addresses.empty());
    // All three settings must convert to false when no option gave them; a default such as 9600
    // here would make a unit deaf to masters at other speeds.
    EXPECT_FALSE(defaults.settings.baud || defaults.settings.parity || defaults.settings.stop_bits)
        << "a unit without settings hears any";
    EXPECT_EQ(defaults.pace, unit_sim::Pace::Port) << "paced at the port's settings unless told";

    SimOptions options;
    // Mixes "--name value" with "--name=value", and repeats --address, to show that both forms are
    // taken and that repeats add up. Address 3 may be late and silent at once.
    ASSERT_EQ(parse({"--address", "3", "--address=5", "--busy", "drop", "--late-address", "5",
                     "--late-address=3", "--baud", "19200", "--parity", "O", "--stop-bits=2",
                     "--silence-address", "3"},
                    options),
              "");
    EXPECT_EQ(options.busy, BusyPolicy::Drop);
    // The order is the one on the command line, 5 before 3, not sorted; storing the addresses in a
    // set would fail here.
    EXPECT_EQ(options.late_addresses, (std::vector<int>{5, 3}));
    EXPECT_EQ(options.settings.baud, 19200);
    EXPECT_EQ(options.settings.parity, 'O');
    EXPECT_EQ(options.settings.stop_bits, 2);
    EXPECT_EQ(options.silence_addresses, std::vector<int>{3});
    EXPECT_EQ(options.wire_faults.echo, 0.0) << "no echo unless asked";

    SimOptions wire;
    // Here the rates sum to 1 + 0.05 + 0.5 + 1 = 2.55 and are still accepted, so a check on the
    // sum of probabilities must leave echo, noise and split out.
    ASSERT_EQ(parse({"--echo", "1", "--noise=0.05", "--split", "0.5", "--timeouts", "1"}, wire), "")
        << "the wire's faults are drawn apart: they add up with the others beyond 1";
    EXPECT_EQ(wire.wire_faults.echo, 1.0);
    // Compared exactly, not within a tolerance: the text "0.05" has to give the same double as the
    // literal.
    EXPECT_EQ(wire.wire_faults.noise, 0.05);
    EXPECT_EQ(wire.wire_faults.split, 0.5);

    const struct {
        const char* given;
        unit_sim::Pace pace;
        // The speed is part of the result only for a fixed pace; "off" must leave it at 0. The
        // third pace, Port, is what remains when --pace is absent, and the refusals below show
        // that the word "port" is not accepted for it.
        long baud;
    } paces[] = {{"off", unit_sim::Pace::Off, 0}, {"19200", unit_sim::Pace::Fixed, 19200}};
    for (const auto& p : paces) {
        SimOptions paced;
        ASSERT_EQ(parse({"--pace", p.given}, paced), "");
        EXPECT_EQ(paced.pace, p.pace) << p.given;
        EXPECT_EQ(paced.pace_baud, p.baud) << p.given;
    }

    SimOptions queue;
    ASSERT_EQ(parse({"--busy=queue", "--baud", "921600", "--parity", "N", "--stop-bits", "1"}, queue), "");
    EXPECT_EQ(queue.busy, BusyPolicy::Queue);
    EXPECT_EQ(queue.settings.baud, 921600);
    EXPECT_EQ(queue.settings.parity, 'N');
    EXPECT_EQ(queue.settings.stop_bits, 1);
}

// Compares whole messages, so wording, quotes and hint are all fixed. A bad value is quoted after
// "--name:", while a clash between options, such as a late address that is not served, names the
// address without quotes. "--late-address 1" is served by default, but "--address 4" replaces that
// default. "-1" and "-0.1" are read as values and refused for their range, whereas "--parity"
// after --baud is recognised as the next option.
TEST(SimOptionsTest, RefusesBadValuesOfTheNewOptionsSayingWhatTheyTake) {
    const struct {
        // A list rather than one string, because some refusals need several options together: the
        // second "--late-address 1" is wrong only because of the first.
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--busy", "hold"}, "--busy: \"hold\" should be queue or drop"},
        {{"--busy", "qeue"}, "--busy: \"qeue\" should be queue or drop (did you mean \"queue\"?)"},
        {{"--address", "300"}, "--address: \"300\" should be an address from 1 to 247"},
        {{"--timeouts", "1.5"}, "--timeouts: \"1.5\" should be a probability from 0 to 1"},
        {{"--seed", "-1"}, "--seed: \"-1\" should be a whole number from 0 to 4294967295"},
        {{"--late-ms", "60001"},
         "--late-ms: \"60001\" should be a whole number of milliseconds from 0 to 60000"},
        {{"--link", ""}, "--link: \"\" should be a path"},
        {{"--busy", "wait"}, "--busy: \"wait\" should be queue or drop"},
        {{"--pace", "Off"}, "--pace: \"Off\" should be off or a speed from 300 to 4000000 Bd (did you mean \"off\"?)"},
        {{"--pace", "port"}, "--pace: \"port\" should be off or a speed from 300 to 4000000 Bd"},
        {{"--pace", "100"}, "--pace: \"100\" should be off or a speed from 300 to 4000000 Bd"},
        {{"--busy", "Queue"}, "--busy: \"Queue\" should be queue or drop (did you mean \"queue\"?)"},
        {{"--baud", "1234"}, "--baud: \"1234\" should be a standard speed from 300 to 921600 Bd"},
        {{"--baud", "2000000"}, "--baud: \"2000000\" should be a standard speed from 300 to 921600 Bd"},
        {{"--baud", "9600x"}, "--baud: \"9600x\" should be a standard speed from 300 to 921600 Bd"},
        {{"--parity", "even"}, "--parity: \"even\" should be N, E or O"},
        {{"--parity", "e"}, "--parity: \"e\" should be N, E or O (did you mean \"E\"?)"},
        {{"--stop-bits", "1.5"}, "--stop-bits: \"1.5\" should be 1 or 2"},
        {{"--stop-bits", "0"}, "--stop-bits: \"0\" should be 1 or 2"},
        {{"--late-address", "0"}, "--late-address: \"0\" should be an address from 1 to 247"},
        {{"--late-address", "2"}, "--late-address 2 is not an address served"},
        {{"--address", "4", "--late-address", "1"}, "--late-address 1 is not an address served"},
        {{"--late-address", "1", "--late-address", "1"}, "--late-address 1 given twice"},
        {{"--silence-address", "3"}, "--silence-address 3 is not an address served"},
        {{"--silence-address", "1", "--silence-address=1"}, "--silence-address 1 given twice"},
        {{"--silence-address", "x"}, "--silence-address: \"x\" should be an address from 1 to 247"},
        {{"--echo", "1.5"}, "--echo: \"1.5\" should be a probability from 0 to 1"},
        {{"--noise", "-0.1"}, "--noise: \"-0.1\" should be a probability from 0 to 1"},
        {{"--split", "half"}, "--split: \"half\" should be a probability from 0 to 1"},
        {{"--busy"}, "--busy needs a value"},
        {{"--baud", "--parity", "E"}, "--baud needs a value, not the option \"--parity\""},
    };
    for (const auto& c : cases) {
        // A fresh object for each case, since addresses accumulate: a 4 left over from an earlier
        // case would change which addresses count as served.
        SimOptions options;
        EXPECT_EQ(parse(c.args, options), c.error) << c.args.front();
    }
}

TEST(SimOptionsTest, HelpAndVersionEndTheParse) {
    SimOptions version;
    // "--bogus" would be an unknown option by itself; the empty error shows that parsing stops at
    // --version and does not look at what follows.
    EXPECT_EQ(parse({"--version", "--bogus"}, version), "");
    EXPECT_TRUE(version.version);
    EXPECT_FALSE(version.help);

    // Every option of the parser has its line in the help, and the usage names it.
    const std::string help = unit_sim::sim_help();
    // rfind with position 0 can match at the very start and nowhere else, so this asks whether the
    // help begins with the usage text.
    EXPECT_EQ(help.rfind(unit_sim::kSimUsage, 0), 0u);
    // Option heads as the help prints them, value names included. The trailing space matters:
    // "--late P " cannot be satisfied by the line of --late-ms. A new option needs an entry here
    // as well as in both texts.
    for (const char* option : {"--link PATH ", "--address N ", "--seed S ", "--timeouts P ",
                               "--exceptions P ", "--bad-crc P ", "--late P ", "--late-ms MS ",
                               "--late-address N ", "--busy queue|drop ", "--delay-ms MS ",
                               "--pace off|BAUD ", "--baud B ", "--parity N|E|O ", "--stop-bits 1|2 ",
                               "--silence-address N ", "--echo P ", "--noise P ", "--split P ",
                               "-h, --help ", "--version "}) {
        // The newline and two spaces pin the option to the start of a help line, so a mention
        // inside another option's description does not count.
        EXPECT_NE(help.find(std::string("\n  ") + option), std::string::npos) << option;
        // Cuts at the first space or comma: "--link PATH " becomes "--link", and "-h, --help "
        // becomes "-h", which is the form looked for in the usage.
        const std::string name = std::string(option).substr(0, std::string(option).find_first_of(" ,"));
        EXPECT_NE(std::string(unit_sim::kSimUsage).find(name), std::string::npos) << name;
    }
}

// The hint follows the same rules as the NearOptionTest cases below. "--stop" has one continuation
// and gets it; "--lat" begins --late, --late-ms and --late-address alike, so the nearest wins,
// --late at one edit. With "--parrity=E" the name is cut at the equals sign before it is looked up
// and quoted. Flags refuse an attached value instead of ignoring it.
TEST(SimOptionsTest, AnUnknownOptionIsNamedWithTheOneMeant) {
    const struct {
        const char* given;
        const char* error;
    } cases[] = {
        {"--bad-crcs", "unknown option \"--bad-crcs\" (did you mean \"--bad-crc\"?)"},
        {"--lat", "unknown option \"--lat\" (did you mean \"--late\"?)"},
        {"--late-a", "unknown option \"--late-a\" (did you mean \"--late-address\"?)"},
        {"--stop", "unknown option \"--stop\" (did you mean \"--stop-bits\"?)"},
        {"--buzy", "unknown option \"--buzy\" (did you mean \"--busy\"?)"},
        {"--verison", "unknown option \"--verison\" (did you mean \"--version\"?)"},
        {"--parrity=E", "unknown option \"--parrity\" (did you mean \"--parity\"?)"},
        {"--frobnicate", "unknown option \"--frobnicate\""},
        {"-x", "unknown option \"-x\" (did you mean \"-h\"?)"},
        {"stray", "unexpected argument \"stray\""},
        {"--help=yes", "--help takes no value"},
        {"--version=2", "--version takes no value"},
    };
    for (const auto& c : cases) {
        SimOptions options;
        EXPECT_EQ(parse({c.given}, options), c.error);
    }
}

// A prefix shared by several options decides nothing, and the edit count takes over with a limit
// of two. "--pa" begins --pace (2 edits) and --parity (4), so --pace is meant; "--p" is 3 and 5
// edits away from them, so the answer is the empty string.
TEST(NearOptionTest, PrefersAUniquePrefixThenTheNearestWithinTwoEdits) {
    const std::vector<std::string> known = {"--late", "--late-ms", "--late-address", "--pace",
                                            "--parity", "--seed"};
    const struct {
        const char* given;
        const char* meant;
    } cases[] = {
        {"--late-m", "--late-ms"},  // a unique prefix, though --late is nearer
        {"--par", "--parity"},      // a unique prefix, 3 edits away
        {"--pa", "--pace"},         // two options begin so; --pace is 2 edits away
        {"--p", ""},                // begins two, near none
        {"--paze", "--pace"},
        {"--seeds", "--seed"},
        {"--sede", "--seed"},       // a swap is two edits
        {"--late-msx", "--late-ms"},
        {"--lately", "--late"},
        {"--xyzzy", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::near_option(c.given, known), c.meant) << c.given;
}

// The same rules for any name: a command, a configuration key, a value.
TEST(NearNameTest, TakesLetterCaseAPrefixFewEditsOrTheNameTypedOn) {
    // Plain words, dashed options and single letters are three separate lists, because the same
    // typing can mean something in one and nothing in another.
    const std::vector<std::string> keys = {"name", "port", "baud", "parity", "data_bits",
                                           "stop_bits", "response_timeout_ms", "byte_timeout_ms"};
    const std::vector<std::string> commands = {"--help", "-h", "--version", "help", "run",
                                               "show", "probe"};
    // With names of one letter a single edit replaces the whole name, so distance tells nothing:
    // "X" is as near to N as to E or O. "e" is still matched, through letter case.
    const std::vector<std::string> letters = {"N", "E", "O"};
    const struct {
        // Points at one of the lists above, which therefore have to outlive the loop below.
        const std::vector<std::string>* known;
        const char* given;
        const char* meant;
    } cases[] = {
        {&keys, "baudrate", "baud"},           // typed on from a name
        {&keys, "Baud", "baud"},               // letter case only
        {&keys, "data_bit", "data_bits"},      // a unique prefix
        {&keys, "stopbits", "stop_bits"},      // one edit
        {&keys, "timeout", ""},                // in two names, near neither
        {&keys, "b", ""},                      // begins two, near none
        {&keys, "portx", "port"},
        {&commands, "runn", "run"},
        {&commands, "--verison", "--version"}, // a swap is two edits
        {&commands, "shwo", "show"},
        {&commands, "xyzzy", ""},
        {&letters, "e", "E"},
        {&letters, "X", ""},                   // one edit from every letter: none meant
        {&letters, "even", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::near_name(c.given, *c.known), c.meant) << c.given;
    // The hint brings its own leading space and brackets, so a caller can append it to a message
    // unconditionally; with no near name it adds nothing.
    EXPECT_EQ(cli::did_you_mean("runn", commands), " (did you mean \"run\"?)");
    EXPECT_EQ(cli::did_you_mean("xyzzy", commands), "");
}

// Worked by hand: kitten to sitting replaces k and e and adds g, 3. flaw to lawn drops the f and
// adds an n, 2, although the words differ at all four positions. Swapping the last two letters of
// --seed costs two substitutions, since a swap is no step of its own; the limit of two in the
// hints just covers it.
TEST(NearOptionTest, EditDistanceCountsInsertionsDeletionsAndSubstitutions) {
    EXPECT_EQ(cli::edit_distance("", ""), 0u);
    EXPECT_EQ(cli::edit_distance("", "abc"), 3u);
    EXPECT_EQ(cli::edit_distance("kitten", "sitting"), 3u);
    EXPECT_EQ(cli::edit_distance("--seed", "--sede"), 2u);
    EXPECT_EQ(cli::edit_distance("--busy", "--buzy"), 1u);
    EXPECT_EQ(cli::edit_distance("flaw", "lawn"), 2u);
}

} // namespace
} // namespace sim_test
