// `site-agent probe` against unit-sim: the units and settings that answer, a timed
// sweep of each, a configuration that `run` takes as it stands, the reason when
// nothing answers, and a stop by Ctrl-C; and the time stamps of the log lines.
#include <signal.h>

#include <regex>

#include <json/reader.h>

#include "bench_fixture.h"

namespace bench {
namespace {

using std::chrono::seconds;

// Runs the real probe as a child process against a simulator on a pseudo-terminal, then reads its
// exit code, its report on standard output and its progress on standard error. Each case starts
// the simulator first, builds the command with probe_argv and searches the saved output for exact
// phrases, so a change of wording in the program breaks these tests. fragment_of cuts the
// configuration out of the report, to be parsed as JSON and, in the first test, handed to the
// agent for two rounds. The last test leaves the probe aside and checks the agent's own log lines.
class ProbeTest : public BenchTest {
protected:
    std::vector<std::string> probe_argv(const std::vector<std::string>& options,
                                        const std::string& timeout_ms = "20") const {
        std::vector<std::string> argv = {kSiteAgent, "probe", "--plugin", kPlugin, "--port",
                                         path("line0"), "--timeout-ms", timeout_ms};
        // The case's options go after the common ones, so each test names only the addresses and
        // parities it scans.
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }
    // The configuration fragment: from the line "{" to the end of the output.
    static std::string fragment_of(const std::string& out) {
        // The newline before the brace ties the match to a line holding nothing else; start + 1
        // then drops that newline. Without a match the result is empty, which the callers' JSON
        // parse reports as a failure.
        const std::size_t start = out.find("\n{\n");
        return start == std::string::npos ? "" : out.substr(start + 1);
    }
};

TEST_F(ProbeTest, FindsTheUnitsTimesASweepOfEachAndPrintsAConfigurationThatRuns) {
    start_sim("line0", {"--address", "3", "--address", "5", "--seed", "12"});
    // Five addresses at two parities make 10 tries. Units 3 and 5 answer at both, which gives 4
    // answers and leaves 6 timeouts.
    ASSERT_EQ(run_program(probe_argv({"--address", "2-6", "--parity", "none", "--parity", "even"}),
                          "probe"),
              0)
        << read_text(path("probe.err"));
    const std::string out = read_text(path("probe.out"));
    EXPECT_NE(out.find("10 of 10 tries (read of 35 registers at 0x0100, addresses 2-6)"),
              std::string::npos) << out;
    // A pty has no serial settings: both parities answer, only the two addresses.
    for (const char* answer : {"address 3 at 9600 8N1", "address 5 at 9600 8N1",
                               "address 3 at 9600 8E1", "address 5 at 9600 8E1"}) {
        EXPECT_NE(out.find(std::string("  ") + answer + " in "), std::string::npos)
            << answer << "\n" << out;
    }
    EXPECT_NE(out.find("failed: 6 timeouts, 0 CRC errors, 0 garbled"), std::string::npos) << out;
    for (int address : {3, 5}) {
        // Both units also answered at 8E1, but the sweep is looked for at 8N1, the first setting
        // given.
        EXPECT_NE(out.find("sweep of address " + std::to_string(address) +
                           " at 9600 8N1: round complete in "),
                  std::string::npos) << out;
    }
    // The colon after the address keeps the report's heading, which has a comma there, out of the
    // count. The class [1-9A-C] takes blocks 0x0100 to 0x0C00, 12 in a sweep, so two units give 24
    // lines.
    const std::regex block_time(R"(  read of 35 registers at 0x0[1-9A-C]00: \d+\.\d ms\n)");
    EXPECT_EQ(std::distance(std::sregex_iterator(out.begin(), out.end(), block_time),
                            std::sregex_iterator()),
              24) << out;
    const std::string err = read_text(path("probe.err"));
    EXPECT_NE(err.find("probe: 10 of 10 tried; found: address 3 at 9600 8N1, "
                       "address 5 at 9600 8N1"),
              std::string::npos) << err;

    // The fragment is a configuration as it stands: one line at the first setting
    // that answered, both units on it.
    const std::string fragment = fragment_of(out);
    Json::Value site;
    std::string errors;
    std::istringstream stream(fragment);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), stream, &site, &errors))
        << errors << "\n" << out;
    ASSERT_EQ(site["lines"].size(), 1u);
    EXPECT_EQ(site["lines"][0]["port"].asString(), path("line0"));
    EXPECT_EQ(site["lines"][0]["parity"].asString(), "none");
    // The probe ran with a 20 ms timeout, so a fragment that merely copied it would fail here.
    EXPECT_GE(site["lines"][0]["response_timeout_ms"].asInt(), 50);
    ASSERT_EQ(site["units"].size(), 2u);
    write_text(path("site.json"), fragment);
    ASSERT_EQ(run_agent({"--config", path("site.json"), "--rounds", "2", "--publish",
                         path("published.jsonl")}),
              0)
        << agent_log();
    const auto published = read_published(path("published.jsonl"));
    // Two units for two rounds give four records.
    ASSERT_EQ(published.size(), 4u);
    for (const Record& record : published) {
        // The seed must be the 12 given to the simulator, since register values depend on it. The
        // remainder of data_id by 1000 has to be the unit's address, 3 or 5.
        EXPECT_TRUE(holds_one_sweep(record, 12, static_cast<int>(record.data_id % 1000)));
    }
}

// Each case scans addresses 1-3 at one parity, so 3 tries. A unit at 9 lies outside the scan and
// all 3 time out; one at 2 with every CRC bad gives 1 garbled answer and 2 timeouts.
struct SilentCase {
    const char* name;
    std::vector<std::string> sim;
    const char* verdict; // the end of the report
};

void PrintTo(const SilentCase& silent, std::ostream* out) { *out << silent.name; }

class NothingAnswersTest : public ProbeTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(NothingAnswersTest, SaysSoAndHowTheTriesFailed) {
    start_sim("line0", GetParam().sim);
    EXPECT_EQ(run_program(probe_argv({"--address", "1-3", "--parity", "none"}), "probe"), 1);
    const std::string out = read_text(path("probe.out"));
    EXPECT_NE(out.find(GetParam().verdict), std::string::npos) << out;
    // With no usable unit there must be neither a timed sweep nor a configuration, which someone
    // could otherwise save and run.
    EXPECT_EQ(out.find("sweep of"), std::string::npos) << out;
    EXPECT_EQ(out.find("\"lines\""), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NothingAnswersTest,
    ::testing::Values(
        SilentCase{"nobody_there", {"--address", "9"},
                   "no unit answered: all 3 tries timed out: nothing on the line, or the wrong "
                   "port"},
        SilentCase{"garbled_answers", {"--address", "2", "--bad-crc", "1"},
                   "no unit answered: 1 of 3 tries got CRC errors or garbage (2 timed out): a "
                   "wrong baud rate or parity, or swapped A/B wires"},
        SilentCase{"exceptions_only", {"--address", "2", "--exceptions", "1"},
                   "ms: exception 0x06 (server device busy)\nno unit gave its registers: every "
                   "answer was an exception"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProbeTest, CtrlCStopsTheScanWithWhatItHasFound) {
    start_sim("line0", {"--address", "2"});
    ChildProcess probe(with_log_time_choice(probe_argv({}, "50")), path("probe.out"),
                       path("probe.err"));
    // The signal must wait until the unit is reported, or there would be nothing found to print.
    // Address 2 comes early, and the silent tries left, at 50 ms each out of 494, take over 20
    // seconds, so the scan is still under way.
    ASSERT_TRUE(eventually(seconds(10), [&] {
        return read_text(path("probe.err")).find("found: address 2 at 9600 8N1") !=
               std::string::npos;
    })) << read_text(path("probe.err"));
    probe.send(SIGINT);
    const auto status = probe.wait_for(seconds(5));
    ASSERT_TRUE(status) << "still scanning after SIGINT";
    // Being interrupted counts as success, unlike finding nothing, which exits with 1.
    EXPECT_EQ(*status, 0);
    const std::string out = read_text(path("probe.out"));
    EXPECT_NE(out.find("stopped before the end"), std::string::npos) << out;
    EXPECT_NE(out.find("  address 2 at 9600 8N1 in "), std::string::npos) << out;
    EXPECT_EQ(out.find("494 of 494 tries"), std::string::npos) << out;
    Json::Value site;
    std::istringstream stream(fragment_of(out));
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), stream, &site, nullptr)) << out;
    EXPECT_EQ(site["units"][0]["address"].asInt(), 2);
}

TEST_F(BenchTest, EveryLineOnStandardErrorStartsWithTheLocalTimeToTheMillisecond) {
    start_sim("line0", {"--address", "1"});
    // Only address 1 is simulated. Unit 1004 at address 4 never answers, so a failed read is sure
    // to be logged.
    write_text(path("site.json"),
               site_json({line_json("bench", path("line0"))},
                         {unit_json("bench", 1, 1001), unit_json("bench", 4, 1004)}));
    // Set before start_agent, because the choice has to be made when the agent is launched.
    log_time_ = true;
    ChildProcess& agent = start_agent({"--config", path("site.json")});
    ASSERT_TRUE(eventually(seconds(10), [&] {
        return agent_log().find("unit 1004: read of 35 registers at 0x0100 failed") !=
               std::string::npos;
    })) << agent_log();
    EXPECT_EQ(agent.stop(), 0);
    const auto lines = lines_of(agent_log());
    ASSERT_GE(lines.size(), 4u) << agent_log();
    // regex_match needs the whole line to fit: date, time, three digits of milliseconds, the UTC
    // offset, one space, then text that doesn't itself start with a space.
    const std::regex stamped(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d \S.*)");
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    // The stamp is the local time of now: same date and hour as a fresh one.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char today[16];
    std::strftime(today, sizeof today, "%Y-%m-%dT", &local);
    // rfind from position 0 can match only at the start of the line. The last line is used as the
    // one written closest to now.
    EXPECT_EQ(lines.back().rfind(today, 0), 0u) << lines.back();
}

} // namespace
} // namespace bench
