// The probe's setting lists: option values, defaults, the order of the tries and
// what a scan left untried.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/cli_options.h"
#include "probe/probe_options.h"

namespace site {
namespace {

// One row of a table that check_cases runs: the values are handed over one at a time, as a
// repeated option's would be. A row checks either the list or the error, so the list of a refused
// row stays empty here and is not compared with what was gathered before the refusal.
template <typename T>
struct ListCase {
    std::vector<const char*> values; // one option's values, in order
    std::vector<T> list;             // the list they give
    const char* error;               // nullptr: accepted; else the error's beginning
};

// Callers name T themselves, because it cannot be deduced from a braced table; Add is deduced from
// the function passed. That function must append to the list it is given, and return false with
// the error set when it refuses a value.
template <typename T, typename Add>
void check_cases(const std::vector<ListCase<T>>& cases, Add add) {
    for (const ListCase<T>& c : cases) {
        // The list is new for each row but shared by the row's values, which is what lets "1200"
        // and then "9600,1200" add up to 1200, 9600.
        std::vector<T> list;
        std::string error;
        bool ok = true;
        // Once a value is refused, the && keeps later ones from being added, so the error checked
        // below is the first refusal's.
        for (const char* value : c.values) ok = ok && add(value, list, error);
        const std::string given = ::testing::PrintToString(c.values);
        if (c.error == nullptr) {
            EXPECT_TRUE(ok) << given << ": " << error;
            EXPECT_EQ(list, c.list) << given;
        } else {
            EXPECT_FALSE(ok) << given;
            // With a start position of 0, rfind can match only at the very beginning, so this is a
            // prefix test. Rows may therefore stop partway through a message, as "should be" does.
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << given << ": " << error;
        }
    }
}

// A speed keeps the place where it first came: "19200,all" puts 19200 in front and leaves it out
// of its usual place. 230400 and 921600 are accepted by name though "all" does not bring them in.
TEST(ProbeOptionsTest, BaudRatesAreListsThatAddUpEachOnce) {
    // The order matters and is not numeric: 9600 and the faster speeds come first, the slower ones
    // last.
    const std::vector<long> all = {9600, 19200, 38400, 57600, 115200, 4800, 2400, 1200};
    std::vector<long> after_19200 = {19200, 9600, 38400, 57600, 115200, 4800, 2400, 1200};
    check_cases<long>(
        {
            {{"9600"}, {9600}, nullptr},
            {{"19200,9600"}, {19200, 9600}, nullptr},
            {{"1200", "9600,1200", "230400"}, {1200, 9600, 230400}, nullptr},
            {{"all"}, all, nullptr},
            {{"ALL"}, all, nullptr},
            {{"19200,all"}, after_19200, nullptr},
            {{"all", "1200", "921600"},
             {9600, 19200, 38400, 57600, 115200, 4800, 2400, 1200, 921600},
             nullptr},
            {{"9600,9601"}, {}, "--baud: \"9601\" is not a supported speed"},
            {{"9600", "fast"}, {}, "--baud: \"fast\" is not a supported speed"},
            {{"+9600"}, {}, "--baud: \"+9600\" is not a supported speed"},
            {{"9600,"}, {}, "--baud: \"9600,\" has an empty item"},
            {{",9600"}, {}, "--baud: \",9600\" has an empty item"},
            {{""}, {}, "--baud: \"\" has an empty item"},
        },
        add_bauds);
}

// Words and letters both end up as one capital letter, so "none,E" and then "o" give N, E, O.
// After "e", "all" adds only the two that are missing, N and O.
TEST(ProbeOptionsTest, ParitiesAreWordsOrLettersInEitherCase) {
    check_cases<char>(
        {
            {{"even"}, {'E'}, nullptr},
            {{"none,E", "o"}, {'N', 'E', 'O'}, nullptr},
            {{"Odd,n"}, {'O', 'N'}, nullptr},
            {{"e", "all"}, {'E', 'N', 'O'}, nullptr},
            {{"all"}, {'N', 'E', 'O'}, nullptr},
            {{"none,mark"}, {}, "--parity: \"mark\" should be none, even or odd"},
            {{"x"}, {}, "--parity: \"x\" should be"},
            {{"none,,even"}, {}, "--parity: \"none,,even\" has an empty item"},
        },
        add_parities);
}

// An item has to be spelled exactly: "01" is refused although its number would be 1.
TEST(ProbeOptionsTest, StopBitsAreOneTwoOrBoth) {
    check_cases<int>(
        {
            {{"2"}, {2}, nullptr},
            {{"2,1"}, {2, 1}, nullptr},
            {{"1", "2", "1"}, {1, 2}, nullptr},
            {{"all"}, {1, 2}, nullptr},
            {{"2", "all"}, {2, 1}, nullptr},
            {{"3"}, {}, "--stop-bits: \"3\" should be 1, 2 or all"},
            {{"1.5"}, {}, "--stop-bits: \"1.5\" should be"},
            {{"01"}, {}, "--stop-bits: \"01\" should be"},
        },
        add_stop_bits);
}

// Runs the real command line parser behind a fixed start of a probe command. The casts only fit
// the parser's char** parameter: the strings are literals, so it must not write to them. No null
// pointer ends argv, so the count is what bounds it.
ProbeOptions parsed(std::vector<const char*> options) {
    std::vector<char*> argv = {const_cast<char*>("site-agent"), const_cast<char*>("probe"),
                               const_cast<char*>("--plugin"), const_cast<char*>("p.so"),
                               const_cast<char*>("--port"), const_cast<char*>("t")};
    for (const char* option : options) argv.push_back(const_cast<char*>(option));
    CommandLine line;
    std::string error;
    // An ASSERT cannot be used in a function that returns a value, so after a failed parse the
    // caller still gets whatever options were read.
    EXPECT_TRUE(parse_command_line(static_cast<int>(argv.size()), argv.data(), line, error))
        << error;
    return line.probe;
}

TEST(ProbeOptionsTest, TheCommandLineAddsRepeatedOptionsUpInTheirOrder) {
    // Mixes the "--baud 19200" and "--baud=1200,9600" spellings, with other options in between;
    // both must feed the same list.
    const ProbeOptions options = parsed({"--baud", "19200", "--stop-bits=2", "--baud=1200,9600",
                                         "--parity", "odd", "--stop-bits", "1", "--parity", "all"});
    EXPECT_EQ(options.bauds, (std::vector<long>{19200, 1200, 9600}));
    EXPECT_EQ(options.parities, (std::vector<char>{'O', 'N', 'E'}));
    EXPECT_EQ(options.stop_bits, (std::vector<int>{2, 1}));

    // The speed list stays empty here because the parser does not know the device; lists_to_try
    // fills it in later.
    const ProbeOptions defaults = parsed({});
    EXPECT_TRUE(defaults.bauds.empty()) << "the device's own";
    EXPECT_EQ(defaults.parities, (std::vector<char>{'N', 'E'}));
    EXPECT_EQ(defaults.stop_bits, (std::vector<int>{1}));

    CommandLine line;
    std::string error;
    const char* bad[] = {"site-agent", "probe", "--plugin", "p", "--port", "t",
                         "--stop-bits", "1", "--stop-bits", "4"};
    // The 10 is the number of entries in bad and must change with them. The first --stop-bits
    // value is good, so this shows that a later bad one still fails the whole command line.
    EXPECT_FALSE(parse_command_line(10, const_cast<char**>(bad), line, error));
    EXPECT_EQ(error, "--stop-bits: \"4\" should be 1, 2 or all");
}

// Turns settings into text such as "9600 8N1", in the same order, so that a failed comparison is
// readable.
std::vector<std::string> texts(const std::vector<SerialSetting>& settings) {
    std::vector<std::string> out;
    for (const SerialSetting& setting : settings) out.push_back(setting_text(setting));
    return out;
}

TEST(ProbeOptionsTest, TriesEveryCombinationByBaudThenParityThenStopBits) {
    ProbeOptions options = parsed({"--baud", "19200,9600", "--parity", "even,none", "--stop-bits",
                                   "2,1"});
    // Stop bits change fastest and speed slowest, and each list keeps the order given rather than
    // being sorted: two of each make eight tries.
    EXPECT_EQ(texts(combinations(lists_to_try(options, 4800))),
              (std::vector<std::string>{"19200 8E2", "19200 8E1", "19200 8N2", "19200 8N1",
                                        "9600 8E2", "9600 8E1", "9600 8N2", "9600 8N1"}));
    // Nothing given: the device's own speed, parity none then even, one stop bit.
    options = parsed({});
    EXPECT_EQ(texts(combinations(lists_to_try(options, 4800))),
              (std::vector<std::string>{"4800 8N1", "4800 8E1"}));
    // The device's own only when no speed is given.
    options = parsed({"--baud", "1200"});
    EXPECT_EQ(lists_to_try(options, 4800).bauds, (std::vector<long>{1200}));
}

// The options go through parsed, and device_baud counts only when they name no speed. Both texts
// are compared whole, and an empty untried means that nothing was left out.
struct UntriedCase {
    std::vector<const char*> options;
    long device_baud;
    const char* tried;
    const char* untried;
};

// Tried speeds appear in the order of the tries, untried ones in rising order. With no options and
// a 9600 device, seven of the eight standard speeds are left, along with parity O and two stop
// bits. A group with nothing left is dropped from the text, as parity is in the third row.
TEST(ProbeOptionsTest, SaysWhatTheTriesLeftOutAndWhichOptionTriesIt) {
    const UntriedCase cases[] = {
        {{}, 9600, "9600 Bd, 8N1 8E1",
         "1200 2400 4800 19200 38400 57600 115200 Bd (--baud all), parity O (--parity all), "
         "stop bits 2 (--stop-bits 2)"},
        {{"--parity", "none"}, 9600, "9600 Bd, 8N1",
         "1200 2400 4800 19200 38400 57600 115200 Bd (--baud all), parity E O (--parity all), "
         "stop bits 2 (--stop-bits 2)"},
        {{"--stop-bits", "2", "--parity", "all"}, 19200, "19200 Bd, 8N2 8E2 8O2",
         "1200 2400 4800 9600 38400 57600 115200 Bd (--baud all), stop bits 1 (--stop-bits 1)"},
        // A speed outside the standard ones leaves all of them untried.
        {{"--baud", "230400", "--stop-bits", "all"}, 9600, "230400 Bd, 8N1 8N2 8E1 8E2",
         "1200 2400 4800 9600 19200 38400 57600 115200 Bd (--baud all), parity O (--parity all)"},
        {{"--baud", "all", "--parity", "all", "--stop-bits", "all"}, 9600,
         "9600 19200 38400 57600 115200 4800 2400 1200 Bd, 8N1 8N2 8E1 8E2 8O1 8O2", ""},
    };
    for (const UntriedCase& c : cases) {
        // Both texts come from the same lists, after the device's speed has been filled in, so
        // that speed is not reported as untried.
        const ProbeLists lists = lists_to_try(parsed(c.options), c.device_baud);
        EXPECT_EQ(tried_text(lists), c.tried);
        EXPECT_EQ(untried_text(lists), c.untried);
    }
}

} // namespace
} // namespace site
