// site-agent's command line, parsed in-process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/cli_options.h"

namespace site {
namespace {

// One row of the table: what the user types after the program name, whether the parse should
// succeed, and how the error should begin. The loop puts "site-agent" in front, so the row with an
// empty argv stands for a bare call without a command.
struct CommandCase {
    std::vector<const char*> argv;
    bool ok;
    // Compared as a prefix and only when ok is false; rows that should parse leave it empty.
    const char* error; // start of the error line
};

// A refused row passes only if the message begins with the expected text, so a command line turned
// down for the wrong reason still fails the test.
TEST(CommandLineTest, AcceptsTheCommandsAndNamesEachMistake) {
    // Several rows work in pairs around a limit. A data id of 4294967295, the largest 32-bit
    // unsigned value, passes and 4294967296 does not; addresses 1-247 pass while 0 and 248 are
    // refused. Leaving --plugin out is fine, but giving it an empty value is an error. A value
    // beginning with two dashes is refused even in the --plugin=--x form, whereas -2 gets as far
    // as the --rounds check. --baud may be repeated; --port, --plugin and --changes may not.
    const CommandCase cases[] = {
        {{"run", "--plugin", "p.so", "--config", "c.json"}, true, ""},
        {{"run", "--plugin=p.so", "--config=c.json", "--rounds", "3", "--publish", "o",
          "--history", "h"}, true, ""},
        {{"show", "--history", "h", "--data-id", "4294967295", "--last", "9"}, true, ""},
        {{}, false, "no command given"},
        {{"start"}, false, "unknown command \"start\""},
        {{"run", "--config", "c.json"}, true, ""},
        {{"run", "--plugin=", "--config", "c.json"}, false, "run needs --plugin PATH"},
        {{"run", "--plugin", "p.so"}, false, "run needs --config FILE"},
        {{"run", "--plugin", "p.so", "--config", "c", "--rounds", "0"}, false, "--rounds: \"0\""},
        {{"run", "--plugin", "p.so", "--config", "c", "--rounds", "-2"}, false, "--rounds: \"-2\""},
        {{"run", "--plugin", "p.so", "--config", "c", "--last", "2"}, false, "unknown option \"--last\""},
        {{"run", "--plugin", "p.so", "--plugin", "q.so", "--config", "c"}, false, "--plugin given twice"},
        {{"run", "--plugin", "p.so", "--config"}, false, "--config needs a value"},
        {{"run", "--plugin", "p.so", "--config", "c", "--publish", "--rounds=1"}, false,
         "--publish needs a value, not the option \"--rounds=1\""},
        {{"run", "--plugin=--x", "--config", "c"}, false, "--plugin needs a value"},
        {{"show"}, false, "show needs --history FILE"},
        {{"show", "--history", "h", "--data-id", "4294967296"}, false, "--data-id: \"4294967296\""},
        {{"show", "--history", "h", "--last", "0"}, false, "--last: \"0\""},
        {{"show", "--history", "h", "stray"}, false, "unexpected argument \"stray\""},
        {{"show", "--history", "h", "--format", "csv", "--no-log-time"}, true, ""},
        {{"show", "--history", "h", "--changes", "--decimal", "--format=grid"}, true, ""},
        {{"show", "--history", "h", "--format", "xml"}, false, "--format: \"xml\" should be grid, csv or jsonl"},
        {{"show", "--history", "h", "--format", "jsonl", "--changes"}, false, "--changes is for the grid only"},
        {{"show", "--history", "h", "--decimal=yes"}, false, "--decimal takes no value"},
        {{"show", "--history", "h", "--changes", "--changes"}, false, "--changes given twice"},
        {{"probe", "--plugin", "p.so", "--port", "/dev/ttyUSB0", "--baud", "9600", "--baud",
          "19200", "--parity", "odd", "--address", "1-247", "--timeout-ms", "60000"}, true, ""},
        {{"probe", "--plugin", "p.so"}, false, "probe needs --port PATH"},
        {{"probe", "--port", "/dev/ttyUSB0"}, true, ""},
        {{"probe", "--plugin", "", "--port", "/dev/ttyUSB0"}, false, "probe needs --plugin PATH"},
        {{"probe", "--plugin", "p", "--port", "t", "--baud", "9601"}, false, "--baud: \"9601\" is not a supported speed"},
        {{"probe", "--plugin", "p", "--port", "t", "--parity", "mark"}, false, "--parity: \"mark\""},
        {{"probe", "--plugin", "p", "--port", "t", "--address", "0"}, false, "--address: \"0\""},
        {{"probe", "--plugin", "p", "--port", "t", "--address", "248"}, false, "--address: \"248\""},
        {{"probe", "--plugin", "p", "--port", "t", "--address", "9-3"}, false, "--address: \"9-3\""},
        {{"probe", "--plugin", "p", "--port", "t", "--address", "3-"}, false, "--address: \"3-\""},
        {{"probe", "--plugin", "p", "--port", "t", "--timeout-ms", "0"}, false, "--timeout-ms: \"0\""},
        {{"probe", "--plugin", "p", "--port", "t", "--port", "u"}, false, "--port given twice"},
    };
    for (const CommandCase& c : cases) {
        // The casts only satisfy the char** parameter. The pointers still lead to string literals,
        // so the parser must not write to the argument text.
        std::vector<char*> argv = {const_cast<char*>("site-agent")};
        for (const char* arg : c.argv) argv.push_back(const_cast<char*>(arg));
        CommandLine line;
        std::string error;
        // Unlike the argv of main, this vector has no null pointer after the last argument, so the
        // parser has to stop at the count.
        const bool ok = parse_command_line(static_cast<int>(argv.size()), argv.data(), line, error);
        EXPECT_EQ(ok, c.ok) << (c.argv.empty() ? "(none)" : c.argv.back()) << ": " << error;
        if (!c.ok) {
            // rfind with position 0 can match only at the start, so a result of 0 means the
            // message begins with the expected text.
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        }
    }
}

TEST(CommandLineTest, CarriesTheValuesOfEachCommand) {
    const char* run[] = {"site-agent", "run", "--plugin", "p.so", "--config", "c.json",
                         "--rounds", "3", "--history", "h.db"};
    CommandLine line;
    std::string error;
    // The count is written by hand and includes the program name: ten entries here. It must change
    // whenever an argument is added to or removed from the array.
    ASSERT_TRUE(parse_command_line(10, const_cast<char**>(run), line, error)) << error;
    EXPECT_EQ(line.command, Command::Run);
    EXPECT_EQ(line.run.plugin, "p.so");
    EXPECT_EQ(line.run.config, "c.json");
    EXPECT_EQ(line.run.rounds, 3u);
    EXPECT_EQ(line.run.history, "h.db");
    EXPECT_EQ(line.run.publish, "");

    const char* show[] = {"site-agent", "show", "--history", "h.db"};
    // The same CommandLine is parsed into again, so the command set by the earlier run has to be
    // replaced.
    ASSERT_TRUE(parse_command_line(4, const_cast<char**>(show), line, error)) << error;
    EXPECT_EQ(line.command, Command::Show);
    // An absent --data-id stays distinct from any number, 0 included.
    EXPECT_FALSE(line.show.data_id.has_value());
    EXPECT_EQ(line.show.last, 1);
    EXPECT_EQ(line.show.format, ShowFormat::Grid);
    EXPECT_FALSE(line.show.decimal || line.show.changes);
    EXPECT_TRUE(line.log_time);

    const char* probe[] = {"site-agent", "probe", "--plugin", "p.so", "--port", "t", "--baud", "19200",
                           "--baud", "1200", "--address", "5-9", "--no-log-time"};
    ASSERT_TRUE(parse_command_line(13, const_cast<char**>(probe), line, error)) << error;
    EXPECT_EQ(line.command, Command::Probe);
    EXPECT_FALSE(line.log_time);
    // The speeds keep the order in which they were typed: 19200 comes before 1200, not sorted.
    EXPECT_EQ(line.probe.bauds, (std::vector<long>{19200, 1200}));
    EXPECT_EQ(line.probe.parities, (std::vector<char>{'N', 'E'})) << "the default";
    EXPECT_EQ(line.probe.first_address, 5);
    EXPECT_EQ(line.probe.last_address, 9);
    EXPECT_FALSE(line.probe.first) << "the whole range unless told";

    const char* one[] = {"site-agent", "probe", "--plugin", "p.so", "--port", "t", "--address", "17",
                         "--parity", "odd", "--first"};
    // A fresh object, so that the speeds stored by the parse above cannot affect the check for an
    // empty list.
    CommandLine single;
    ASSERT_TRUE(parse_command_line(11, const_cast<char**>(one), single, error)) << error;
    EXPECT_TRUE(single.probe.first);
    // A single address becomes a range with equal ends: 17 gives 17 to 17.
    EXPECT_EQ(single.probe.first_address, 17);
    EXPECT_EQ(single.probe.last_address, 17);
    EXPECT_TRUE(single.probe.bauds.empty()) << "the device's own";
    // A parity given by the user replaces the default pair N and E instead of being added to it.
    EXPECT_EQ(single.probe.parities, (std::vector<char>{'O'}));
}

// Without --plugin, run and probe load the installed plug-in, and their help says where it is.
TEST(CommandLineTest, TakesTheInstalledPluginWhenNoneIsGiven) {
    const std::string installed = default_plugin_path();
    // This has to stop the test on failure: without any slash, rfind below would return npos and
    // substr would throw.
    ASSERT_EQ(installed.front(), '/') << installed;
    ASSERT_EQ(installed.substr(installed.rfind('/')), "/kpx7040_r4.so") << installed;
    const char* run[] = {"site-agent", "run", "--config", "c.json"};
    const char* probe[] = {"site-agent", "probe", "--port", "t"};
    CommandLine line;
    std::string error;
    ASSERT_TRUE(parse_command_line(4, const_cast<char**>(run), line, error)) << error;
    EXPECT_EQ(line.run.plugin, installed);
    ASSERT_TRUE(parse_command_line(4, const_cast<char**>(probe), line, error)) << error;
    EXPECT_EQ(line.probe.plugin, installed);
    for (Command command : {Command::Run, Command::Probe}) {
        // The newline in the searched text makes sure the path ends the line, with nothing after
        // it.
        EXPECT_NE(help_text(command).find("Without --plugin: " + installed + "\n"), std::string::npos)
            << help_text(command);
    }
    EXPECT_EQ(help_text(Command::Show).find(installed), std::string::npos);
}

TEST(CommandLineTest, CarriesTheDurationThePluginOutputAndHowManyRecordsToShow) {
    const char* run[] = {"site-agent", "run", "--plugin", "p.so", "--config", "c.json",
                         "--duration=90", "--plugin-output", "/dev/null"};
    CommandLine line;
    std::string error;
    ASSERT_TRUE(parse_command_line(9, const_cast<char**>(run), line, error)) << error;
    EXPECT_EQ(line.run.duration_s, 90u);
    // 0 means that no --rounds was given. It cannot be confused with a typed value, since the
    // parser refuses --rounds 0.
    EXPECT_EQ(line.run.rounds, 0u);
    EXPECT_EQ(line.run.plugin_output, "/dev/null");
    const char* stays[] = {"site-agent", "run", "--plugin", "p.so", "--config", "c.json",
                           "--plugin-output=-"};
    CommandLine kept;
    ASSERT_TRUE(parse_command_line(7, const_cast<char**>(stays), kept, error)) << error;
    // A single dash is accepted as a value and stored as an empty string, not as "-".
    EXPECT_EQ(kept.run.plugin_output, "") << "standard output as it is";
    EXPECT_EQ(kept.run.duration_s, 0u);

    // --last: 0 stands for every record.
    const struct {
        std::vector<const char*> options;
        long long last;
    } shows[] = {
        {{}, 1},
        {{"--last", "all"}, 0},
        {{"--format", "csv"}, 0},
        {{"--format", "jsonl"}, 0},
        {{"--last", "3", "--format", "csv"}, 3},
        {{"--format=grid", "--last=all"}, 0},
    };
    // The default depends on the format: 1 for the grid, 0 for csv and jsonl. An explicit --last
    // wins, so 3 with csv stays 3. The word "all" is how a user asks for 0, because a typed 0 is
    // refused.
    for (const auto& c : shows) {
        std::vector<char*> argv = {const_cast<char*>("site-agent"), const_cast<char*>("show"),
                                   const_cast<char*>("--history"), const_cast<char*>("h.db")};
        for (const char* option : c.options) argv.push_back(const_cast<char*>(option));
        CommandLine show;
        ASSERT_TRUE(parse_command_line(static_cast<int>(argv.size()), argv.data(), show, error)) << error;
        EXPECT_EQ(show.show.last, c.last) << (c.options.empty() ? "(none)" : c.options.front());
    }

    const char* bad_duration[] = {"site-agent", "run", "--plugin", "p.so", "--config", "c",
                                  "--duration", "1.5"};
    CommandLine refused;
    EXPECT_FALSE(parse_command_line(8, const_cast<char**>(bad_duration), refused, error));
    // The whole message is compared here, not just its start, so a change of wording must be made
    // here too.
    EXPECT_EQ(error, "--duration: \"1.5\" should be a whole number of seconds from 1");
    // Even a failed parse records which command was being read.
    EXPECT_EQ(refused.usage_of, Command::Run);
    // --duration itself is known and only its value is bad, so the flag stays false.
    EXPECT_FALSE(refused.unknown_option);
}

} // namespace
} // namespace site
