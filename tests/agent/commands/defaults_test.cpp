// The defaults working together: unit-sim as started by hand, a configuration
// with the required keys only, and what the run then does and says. The answer
// time check against a unit with no wire, and a run cut short of its rounds.
#include <regex>

#include "support/bench_fixture.h"
#include "wire_time.h"

namespace bench {
namespace {

// A configuration as a new user writes it from the documentation: the required
// keys, and `line_keys` (", \"key\": value" pairs) beside them.
std::string hand_written(const std::string& port, int address, const std::string& line_keys = "") {
    return R"({"lines": [{"name": "line0", "port": ")" + port + "\"" + line_keys +
           R"(}], "units": [{"line": "line0", "address": )" + std::to_string(address) +
           R"(, "data_id": 1001}]})";
}

// The times of the rounds logged as "unit 1001: round N in T ms".
std::vector<long> round_ms(const std::string& log) {
    const std::regex round(R"(unit 1001: round \d+ in (\d+) ms\n)");
    std::vector<long> out;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), round); it != std::sregex_iterator();
         ++it) {
        out.push_back(std::stol((*it)[1].str()));
    }
    return out;
}

struct SpeedCase {
    const char* name;
    const char* line_keys;
    long baud; // the line's: the device's own 9600 unless given
};

void PrintTo(const SpeedCase& c, std::ostream* out) { *out << c.name; }

class DefaultsTest : public BenchTest {};
class DefaultSpeedTest : public DefaultsTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(DefaultSpeedTest, AMinimalConfigurationCompletesItsRoundsInTheWiresTime) {
    const SpeedCase& c = GetParam();
    start_sim("line", {});
    write_text(path("site.json"), hand_written(path("line"), 1, c.line_keys));
    ASSERT_EQ(run_agent({"--config", path("site.json"), "--rounds", "3", "--publish",
                         path("published.jsonl")}),
              0)
        << agent_log();
    const std::string log = agent_log();
    EXPECT_NE(log.find("line line0: answer time check off: the port is a pseudo-terminal"),
              std::string::npos)
        << log;
    const auto summary = find_summary(log, 1001);
    ASSERT_TRUE(summary) << log;
    EXPECT_EQ(summary->rounds, 3u);
    EXPECT_EQ(summary->failed, 0u) << log;
    const auto published = read_published(path("published.jsonl"));
    ASSERT_EQ(published.size(), 3u);
    expect_whole_sweeps(published, 1, 1);

    // A round reads twelve blocks of 35 registers, each answered after its wire time.
    const auto wire = 12 * unit_sim::exchange_wire_time(8, 5 + 2 * 35, c.baud);
    const std::vector<long> rounds = round_ms(log);
    ASSERT_EQ(rounds.size(), 3u) << log;
    for (long ms : rounds) {
        EXPECT_GE(std::chrono::milliseconds(ms), std::chrono::floor<std::chrono::milliseconds>(wire))
            << c.baud << " baud\n" << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Speeds, DefaultSpeedTest,
                         ::testing::Values(SpeedCase{"device_speed", "", 9600},
                                           SpeedCase{"fast_line", R"(, "baud": 115200)", 115200}),
                         [](const auto& info) { return std::string(info.param.name); });

// Forced on, the check refuses a unit that answers at once; the first refusal
// says by how much and which key lets the unit through, the later ones are short.
TEST_F(DefaultsTest, AForcedAnswerTimeCheckRefusesAnUnpacedUnitNamingTheKey) {
    start_sim("line", {"--pace", "off"});
    write_text(path("site.json"), hand_written(path("line"), 1, R"(, "answer_time_check": true)"));
    EXPECT_EQ(run_agent({"--config", path("site.json"), "--rounds", "1", "--duration", "2"}), 4)
        << agent_log();
    const std::string log = agent_log();
    EXPECT_NE(log.find("line line0: answer time check held, as \"answer_time_check\": true asks\n"),
              std::string::npos)
        << log;
    const std::regex first(
        R"(unit 1001: read of \d+ registers at 0x0100 failed: an answer sooner than the line )"
        R"(allows: it ended \d+\.\d ms after its request, where the wire at 9600 8N1 allows no )"
        R"(less than \d+\.\d ms \(.*"answer_time_check": false lets such a unit through\); )"
        R"(retry 1 of 2\n)");
    EXPECT_TRUE(std::regex_search(log, first)) << log;
    const std::string explained = "\"answer_time_check\": false lets such a unit through";
    EXPECT_EQ(log.find(explained), log.rfind(explained)) << "explained once:\n" << log;
    EXPECT_NE(log.find("failed: an answer sooner than the line allows; retry 2 of 2\n"),
              std::string::npos)
        << "later refusals are short:\n" << log;
    const auto summary = find_summary(log, 1001);
    ASSERT_TRUE(summary) << log;
    EXPECT_EQ(summary->rounds, 0u);
}

// A smoke run can be scripted: stopped before its rounds, the run says so by its status.
TEST_F(DefaultsTest, ARunStoppedBeforeItsRoundsExitsFour) {
    start_sim("line", {});
    write_text(path("site.json"), hand_written(path("line"), 9)); // nobody at address 9
    EXPECT_EQ(run_agent({"--config", path("site.json"), "--rounds", "2", "--duration", "4"}), 4)
        << agent_log();
    EXPECT_NE(agent_log().find("site-agent: stopped before every unit had its rounds (unit 1001 0 "
                               "of 2): exit status 4\n"),
              std::string::npos)
        << agent_log();
}

} // namespace
} // namespace bench
