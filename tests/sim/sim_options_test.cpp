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
    args.insert(args.begin(), {"unit-sim", "--link", "L"});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    std::string error;
    const bool ok = unit_sim::parse_sim_options(static_cast<int>(argv.size()), argv.data(),
                                                options, error);
    EXPECT_EQ(ok, error.empty()) << error;
    return error;
}

TEST(SimOptionsTest, TakesTheBusyPolicyLateAddressesAndSerialSettings) {
    SimOptions defaults;
    ASSERT_EQ(parse({}, defaults), "");
    EXPECT_EQ(defaults.busy, BusyPolicy::Queue);
    EXPECT_TRUE(defaults.late_addresses.empty());
    EXPECT_FALSE(defaults.settings.baud || defaults.settings.parity || defaults.settings.stop_bits)
        << "a unit without settings hears any";
    EXPECT_EQ(defaults.pace, unit_sim::Pace::Port) << "paced at the port's settings unless told";

    SimOptions options;
    ASSERT_EQ(parse({"--address", "3", "--address=5", "--busy", "drop", "--late-address", "5",
                     "--late-address=3", "--baud", "19200", "--parity", "O", "--stop-bits=2",
                     "--silence-address", "3"},
                    options),
              "");
    EXPECT_EQ(options.busy, BusyPolicy::Drop);
    EXPECT_EQ(options.late_addresses, (std::vector<int>{5, 3}));
    EXPECT_EQ(options.settings.baud, 19200);
    EXPECT_EQ(options.settings.parity, 'O');
    EXPECT_EQ(options.settings.stop_bits, 2);
    EXPECT_EQ(options.silence_addresses, std::vector<int>{3});
    EXPECT_EQ(options.wire_faults.echo, 0.0) << "no echo unless asked";

    SimOptions wire;
    ASSERT_EQ(parse({"--echo", "1", "--noise=0.05", "--split", "0.5", "--timeouts", "1"}, wire), "")
        << "the wire's faults are drawn apart: they add up with the others beyond 1";
    EXPECT_EQ(wire.wire_faults.echo, 1.0);
    EXPECT_EQ(wire.wire_faults.noise, 0.05);
    EXPECT_EQ(wire.wire_faults.split, 0.5);

    const struct {
        const char* given;
        unit_sim::Pace pace;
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

TEST(SimOptionsTest, RefusesBadValuesOfTheNewOptions) {
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--busy", "wait"}, "--busy: bad value \"wait\""},
        {{"--pace", "Off"}, "--pace: bad value \"Off\""},
        {{"--pace", "port"}, "--pace: bad value \"port\""},
        {{"--pace", "100"}, "--pace: bad value \"100\""},
        {{"--busy", "Queue"}, "--busy: bad value \"Queue\""},
        {{"--baud", "1234"}, "--baud: bad value \"1234\""},
        {{"--baud", "2000000"}, "--baud: bad value \"2000000\""},
        {{"--baud", "9600x"}, "--baud: bad value \"9600x\""},
        {{"--parity", "even"}, "--parity: bad value \"even\""},
        {{"--parity", "e"}, "--parity: bad value \"e\""},
        {{"--stop-bits", "1.5"}, "--stop-bits: bad value \"1.5\""},
        {{"--stop-bits", "0"}, "--stop-bits: bad value \"0\""},
        {{"--late-address", "0"}, "--late-address: bad value \"0\""},
        {{"--late-address", "2"}, "--late-address 2 is not an address served"},
        {{"--address", "4", "--late-address", "1"}, "--late-address 1 is not an address served"},
        {{"--late-address", "1", "--late-address", "1"}, "--late-address 1 given twice"},
        {{"--silence-address", "3"}, "--silence-address 3 is not an address served"},
        {{"--silence-address", "1", "--silence-address=1"}, "--silence-address 1 given twice"},
        {{"--silence-address", "x"}, "--silence-address: bad value \"x\""},
        {{"--echo", "1.5"}, "--echo: bad value \"1.5\""},
        {{"--noise", "-0.1"}, "--noise: bad value \"-0.1\""},
        {{"--split", "half"}, "--split: bad value \"half\""},
        {{"--busy"}, "--busy needs a value"},
        {{"--baud", "--parity", "E"}, "--baud needs a value, not the option \"--parity\""},
    };
    for (const auto& c : cases) {
        SimOptions options;
        EXPECT_EQ(parse(c.args, options), c.error) << c.args.front();
    }
}

TEST(SimOptionsTest, HelpAndVersionEndTheParse) {
    SimOptions version;
    EXPECT_EQ(parse({"--version", "--bogus"}, version), "");
    EXPECT_TRUE(version.version);
    EXPECT_FALSE(version.help);

    // Every option of the parser has its line in the help, and the usage names it.
    const std::string help = unit_sim::sim_help();
    EXPECT_EQ(help.rfind(unit_sim::kSimUsage, 0), 0u);
    for (const char* option : {"--link PATH ", "--address N ", "--seed S ", "--timeouts P ",
                               "--exceptions P ", "--bad-crc P ", "--late P ", "--late-ms MS ",
                               "--late-address N ", "--busy queue|drop ", "--delay-ms MS ",
                               "--pace off|BAUD ", "--baud B ", "--parity N|E|O ", "--stop-bits 1|2 ",
                               "--silence-address N ", "--echo P ", "--noise P ", "--split P ",
                               "-h, --help ", "--version "}) {
        EXPECT_NE(help.find(std::string("\n  ") + option), std::string::npos) << option;
        const std::string name = std::string(option).substr(0, std::string(option).find_first_of(" ,"));
        EXPECT_NE(std::string(unit_sim::kSimUsage).find(name), std::string::npos) << name;
    }
}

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
