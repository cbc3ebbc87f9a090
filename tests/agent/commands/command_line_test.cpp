// The command lines of site-agent and unit-sim, through the real programs: help
// and the version are no error, an unknown option is named with the one meant and
// the command's usage, a missing or bad value is named, and nothing is made.
#include <regex>

#include "support/bench_fixture.h"

namespace bench {
namespace {

// Runs site-agent and unit-sim as real processes, one table row to a test, and judges each run by
// its exit status and the text it leaves on standard output and error. A row goes from
// kCommandLines through the parameterized fixture into the single test body, which fills in the
// argument list, runs the program and reads back the two captured files. The patterns are regular
// expressions built partly from shared usage fragments, so a change in a usage text's wording or
// indentation shows up in many rows at once.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> argv; // "@" stands for a file in the test's directory
    int status;
    const char* stdout_pattern; // empty: nothing on standard output
    const char* stderr_pattern; // empty: nothing on standard error
    const char* absent = "";    // a text on neither
    bool log_time = false;      // site-agent's lines stamped as without --no-log-time
};

// GoogleTest finds this overload by the argument's type and prints the row's name for a parameter;
// without it a failure would show the struct as raw bytes.
void PrintTo(const CommandLineCase& c, std::ostream* out) { *out << c.name; }

// The program-running helpers come from BenchTest and the row from WithParamInterface; GoogleTest
// builds a new fixture object for each row.
class CommandLineTest : public BenchTest, public ::testing::WithParamInterface<CommandLineCase> {};

// The checks on status and text are EXPECTs, so one failed run reports its wrong status and its
// wrong output together.
TEST_P(CommandLineTest, PrintsUsageOrNamesTheOption) {
    const CommandLineCase& c = GetParam();
    // Set before run_program, since the stamps have to be decided by the time the program starts.
    log_time_ = c.log_time;
    std::vector<std::string> argv;
    // Only an argument that is exactly "@" is replaced; one such as "--config=@" would go to the
    // program as written. The path is the one checked for absence at the end.
    for (const std::string& arg : c.argv) argv.push_back(arg == "@" ? path("x") : arg);
    // "prog" names this run's output files, prog.out and prog.err, which are read next.
    EXPECT_EQ(run_program(argv, "prog"), c.status);
    const std::string out = read_text(path("prog.out"));
    const std::string err = read_text(path("prog.err"));
    // An empty pattern is compared as exact emptiness, because an empty regular expression would
    // match whatever was printed.
    if (*c.stdout_pattern == '\0') {
        EXPECT_EQ(out, "");
    } else {
        // regex_search accepts a match at any position, so a row that cares where the text starts
        // or ends must say so with ^ or $.
        EXPECT_TRUE(std::regex_search(out, std::regex(c.stdout_pattern))) << out;
    }
    if (*c.stderr_pattern == '\0') {
        EXPECT_EQ(err, "");
    } else {
        EXPECT_TRUE(std::regex_search(err, std::regex(c.stderr_pattern))) << err;
    }
    // A plain text, not a pattern. The empty default has to be skipped: find("") returns 0, not
    // npos, and the check would fail on every such row.
    if (*c.absent != '\0') {
        EXPECT_EQ((out + err).find(c.absent), std::string::npos) << out << err;
    }
    EXPECT_FALSE(file_exists(path("x"))) << "nothing is made";
    // A relative name, looked up in the test's working directory. It matters for the row passing
    // "--publish --rounds=1": had the option been taken as the value of --publish, a file of that
    // name could appear.
    EXPECT_FALSE(file_exists("--rounds=1"));
}

// The usage of one command: its lines and nothing after them.
#define RUN_USAGE                                                                   \
    R"(usage: site-agent run \[--plugin PATH\] --config FILE [^\n]*\n {22}\[--duration SECONDS\])" \
    R"([^\n]*\n {22}\[--plugin-output FILE\|-\]\n$)"
// The space counts are the width of the text the continuation lines are aligned under: "usage: "
// is 7, "site-agent " 11 and "show " 5, which makes 23; with "run " it is 22. These are macros
// because adjacent string literals join at compile time, which lets a row put its own message
// directly in front.
#define SHOW_USAGE R"(usage: site-agent show --history FILE [^\n]*\n {23}\[--format[^\n]*\n$)"
// Wants run, show and probe in that order, the later two indented by 7, the width of "usage: ".
// [\s\S]* is used to cross line ends, which a dot does not match. Text after --version is
// accepted.
const char kOverview[] =
    R"(^usage: site-agent run \[--plugin PATH\][\s\S]*\n {7}site-agent show --history FILE[\s\S]*)"
    R"(\n {7}site-agent probe \[--plugin PATH\][\s\S]*--version)";
// Pins only the start of the usage, so the rest of the help may change without touching the rows
// that use it.
const char kSimUsage[] = "^usage: unit-sim --link PATH";

// Rows with status 0 expect nothing on standard error, and rows with status 2 nothing on standard
// output. An option typed with its value is expected back without it: "--formt=csv" is reported as
// "--formt", with "--format" suggested. In the carriage return row the pattern's doubled backslash
// stands for one printed backslash followed by the letter r. The last two fields may be left out
// and then take their defaults.
const CommandLineCase kCommandLines[] = {
    // site-agent: help and the version.
    {"agent_help", {kSiteAgent, "--help"}, 0, kOverview, ""},
    {"agent_short_help", {kSiteAgent, "-h"}, 0, kOverview, ""},
    {"agent_run_help", {kSiteAgent, "run", "--plugin", "p.so", "--help"}, 0,
     R"(^usage: site-agent run \[--plugin PATH\][\s\S]*\n  --duration SECONDS +stop SECONDS after the start, as SIGTERM does[^\n]*\n)"
     R"([\s\S]*\n  --plugin-output FILE\|- +the plug-in's lines to FILE[^\n]*\n[\s\S]*\n  -h, --help +this help\n)"
     R"(\nWithout --plugin: /[^\n]*/kpx7040_r4\.so\n$)",
     "", "site-agent show"},
    {"agent_show_short_help", {kSiteAgent, "show", "-h"}, 0,
     R"(^usage: site-agent show --history FILE[\s\S]*\n  --last K\|all +the newest K records or all[^\n]*\n)", "",
     "site-agent run"},
    {"agent_probe_help", {kSiteAgent, "probe", "-h"}, 0,
     R"(^usage: site-agent probe \[--plugin PATH\][\s\S]*\n  --timeout-ms MS +wait per try[^\n]*\n)", "",
     "site-agent show"},
    {"agent_help_of_a_command", {kSiteAgent, "help", "show"}, 0,
     R"(^usage: site-agent show --history FILE[\s\S]*\n  --changes +mark what differs)", "", "site-agent run"},
    {"agent_version", {kSiteAgent, "--version"}, 0, "^site-agent 1\\.0\\.0\n$", ""},
    {"agent_version_after_a_command", {kSiteAgent, "run", "--version"}, 0, "^site-agent 1\\.0\\.0\n$", ""},

    // site-agent: an unknown option, before any other mistake.
    {"agent_unknown_option_near_one",
     {kSiteAgent, "run", "--plugin", kPlugin, "--conf", "@"}, 2, "",
     R"(^site-agent run: unknown option "--conf" \(did you mean "--config"\?\)\n)" RUN_USAGE},
    {"agent_unknown_option_stamped_usage_not",
     {kSiteAgent, "run", "--plugin", kPlugin, "--conf", "@"}, 2, "",
     R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d )"
     R"(site-agent run: unknown option "--conf" \(did you mean "--config"\?\)\n)" RUN_USAGE,
     "", true},
    {"agent_unknown_option_a_prefix", {kSiteAgent, "show", "--hist", "@"}, 2, "",
     R"(^site-agent show: unknown option "--hist" \(did you mean "--history"\?\)\n)" SHOW_USAGE},
    {"agent_unknown_option_two_edits", {kSiteAgent, "show", "--history", "@", "--formt=csv"}, 2, "",
     R"(^site-agent show: unknown option "--formt" \(did you mean "--format"\?\)\n)" SHOW_USAGE},
    {"agent_unknown_option_with_value", {kSiteAgent, "run", "--round=3", "--plugin", kPlugin}, 2, "",
     R"(^site-agent run: unknown option "--round" \(did you mean "--rounds"\?\)\n)" RUN_USAGE},
    {"agent_unknown_option_nothing_near",
     {kSiteAgent, "run", "--plugin", kPlugin, "--config", "@", "--colour", "red"}, 2, "",
     R"(^site-agent run: unknown option "--colour"\n)" RUN_USAGE},
    {"agent_unknown_option_of_another_command",
     {kSiteAgent, "run", "--plugin", kPlugin, "--config", "@", "--last", "2"}, 2, "",
     R"(^site-agent run: unknown option "--last"\n)" RUN_USAGE},
    {"agent_unknown_option_an_ambiguous_prefix", {kSiteAgent, "show", "--history", "@", "--d", "1"}, 2, "",
     R"(^site-agent show: unknown option "--d"\n)" SHOW_USAGE},
    {"agent_unknown_option_common_to_all", {kSiteAgent, "show", "--history", "@", "--no-log-tim"}, 2, "",
     R"(^site-agent show: unknown option "--no-log-tim" \(did you mean "--no-log-time"\?\)\n)" SHOW_USAGE},

    // site-agent: other refusals keep their words, with the command's usage.
    {"agent_missing_required", {kSiteAgent, "run", "--plugin", kPlugin}, 2, "",
     "^site-agent: run needs --config FILE\n" RUN_USAGE},
    {"agent_value_is_an_option",
     {kSiteAgent, "run", "--plugin", kPlugin, "--config", "@", "--publish", "--rounds=1"}, 2, "",
     R"(^site-agent: --publish needs a value, not the option "--rounds=1"\n)" RUN_USAGE},
    {"agent_duration_zero", {kSiteAgent, "run", "--plugin", kPlugin, "--config", "@", "--duration", "0"}, 2, "",
     R"(^site-agent: --duration: "0" should be a whole number of seconds from 1\n)" RUN_USAGE},
    {"agent_last_neither_a_number_nor_all", {kSiteAgent, "show", "--history", "@", "--last", "every"}, 2, "",
     R"(^site-agent: --last: "every" should be a whole number from 1, or all\n)" SHOW_USAGE},
    {"agent_unknown_command", {kSiteAgent, "walk", "--no-log-time"}, 2, "",
     R"(^site-agent: unknown command "walk"\nusage: site-agent run[\s\S]*\n {7}site-agent probe)"},
    {"agent_help_of_an_unknown_command", {kSiteAgent, "help", "walk", "--no-log-time"}, 2, "",
     R"(^site-agent: unknown command "walk"\nusage: site-agent run[\s\S]*\n {7}site-agent probe)"},
    {"agent_unknown_command_near_one", {kSiteAgent, "runn", "--no-log-time"}, 2, "",
     R"(^site-agent: unknown command "runn" \(did you mean "run"\?\)\nusage: site-agent run)"},
    {"agent_unknown_command_near_version", {kSiteAgent, "--verison", "--no-log-time"}, 2, "",
     R"(^site-agent: unknown command "--verison" \(did you mean "--version"\?\)\nusage: )"},
    {"agent_help_of_a_command_near_one", {kSiteAgent, "help", "prob", "--no-log-time"}, 2, "",
     R"(^site-agent: unknown command "prob" \(did you mean "probe"\?\)\nusage: )"},
    {"agent_format_near_one", {kSiteAgent, "show", "--history", "@", "--format", "gird"}, 2, "",
     R"(^site-agent: --format: "gird" should be grid, csv or jsonl \(did you mean "grid"\?\)\n)" SHOW_USAGE},
    // What was typed is quoted with its control characters escaped: one line, and
    // nothing it holds reaches the terminal as a control.
    {"agent_unknown_command_with_a_carriage_return", {kSiteAgent, "run\r", "--no-log-time"}, 2, "",
     R"(^site-agent: unknown command "run\\r" \(did you mean "run"\?\)\nusage: )"},

    // unit-sim, as it stands.
    {"sim_help", {kUnitSim, "--help"}, 0, kSimUsage, ""},
    {"sim_short_help", {kUnitSim, "--seed", "3", "-h"}, 0, kSimUsage, ""},
    {"sim_value_is_an_option", {kUnitSim, "--link", "--seed", "3"}, 2, "",
     R"(^unit-sim: --link needs a value, not the option "--seed"\n)"},

    // unit-sim under the same rules as site-agent. These rows pass once its
    // command line has them.
    {"sim_unknown_option_near_one", {kUnitSim, "--bad-crcs", "0.1", "--link", "@"}, 2, "",
     R"(^unit-sim: unknown option "--bad-crcs" \(did you mean "--bad-crc"\?\)\nusage: unit-sim --link PATH)"},
    {"sim_unknown_option_one_edit", {kUnitSim, "--link", "@", "--pase", "9600"}, 2, "",
     R"(^unit-sim: unknown option "--pase" \(did you mean "--pace"\?\)\nusage: unit-sim --link PATH)"},
    {"sim_address_out_of_range", {kUnitSim, "--link", "@", "--address", "300"}, 2, "",
     R"(^unit-sim: --address: "300" should be an address from 1 to 247\nusage: unit-sim --link PATH)"},
    {"sim_busy_near_one", {kUnitSim, "--link", "@", "--busy", "dorp"}, 2, "",
     R"(^unit-sim: --busy: "dorp" should be queue or drop \(did you mean "drop"\?\)\nusage: )"},
    {"sim_value_with_an_escape_sequence", {kUnitSim, "--link", "@", "--busy", "drop\x1b[2J"}, 2, "",
     R"(^unit-sim: --busy: "drop\\u001b\[2J" should be queue or drop[^\n]*\nusage: )"},
    {"sim_unknown_option_nothing_near", {kUnitSim, "--link", "@", "--colour", "red"}, 2, "",
     R"(^unit-sim: unknown option "--colour"\nusage: unit-sim --link PATH)"},
    {"sim_help_describes_each_option", {kUnitSim, "-h"}, 0,
     R"(^usage: unit-sim --link PATH[\s\S]*\n +--bad-crc P +\S[^\n]*\n[\s\S]*\n +--pace off\|BAUD +\S)", ""},
    {"sim_version", {kUnitSim, "--version"}, 0, "^unit-sim 1\\.0\\.0\n$", ""},
};

#undef RUN_USAGE
#undef SHOW_USAGE

// The row's name becomes the end of the test's name, as in
// Programs/CommandLineTest.PrintsUsageOrNamesTheOption/agent_help. Names must therefore be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Programs, CommandLineTest, ::testing::ValuesIn(kCommandLines),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace bench
