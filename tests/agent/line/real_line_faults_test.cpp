// site-agent against unit-sim rehearsing what real adapters do: requests handed
// back, noise ahead of answers, answers in pieces. Each fault line is polled
// beside a clean one by the same agent; every record of both is checked.
#include <regex>

#include "support/bench_fixture.h"

namespace bench {
namespace {

using std::chrono::seconds;

constexpr int kBaud = 38400;
constexpr std::uint32_t kSeed = 23;
constexpr std::uint32_t kCleanSeed = 24;

struct FaultCase {
    const char* name;
    std::vector<std::string> sim; // unit-sim's fault options
    bool echo_key;
    bool polls;          // false: the line names its echo and files nothing
    bool keeps_pace;     // as many rounds as the clean line: the fault takes no wire time
    const char* counted; // the simulator's count that shows the fault was met
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class RealLineFaultsTest : public BenchTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    Json::Value paced_line(const std::string& name, const std::string& link, bool echo) const {
        Json::Value line = line_json(name, path(link), 100);
        line["baud"] = kBaud;
        line.removeMember("byte_timeout_ms"); // the default: a piece's own wire time and a gap
        line["answer_time_check"] = true; // a paced simulator keeps the wire's time
        if (echo) line["echo"] = true;
        return line;
    }
    static unsigned long sim_count(const std::string& sim_log, const std::string& what) {
        std::smatch match;
        if (!std::regex_search(sim_log, match, std::regex("(\\d+) " + what))) return 0;
        return std::stoul(match[1]);
    }
};

TEST_P(RealLineFaultsTest, TheLineTakesEveryAnswerWholeOrNamesTheEcho) {
    const FaultCase& c = GetParam();
    std::vector<std::string> fault_sim = {"--seed", std::to_string(kSeed), "--pace",
                                          std::to_string(kBaud)};
    fault_sim.insert(fault_sim.end(), c.sim.begin(), c.sim.end());
    const std::size_t fault_index = children_.size();
    ChildProcess& faulty = start_sim("faulty", fault_sim);
    ChildProcess& clean =
        start_sim("clean", {"--seed", std::to_string(kCleanSeed), "--pace", std::to_string(kBaud)});
    write_text(path("site.json"),
               site_json({paced_line("faulty", "faulty", c.echo_key), paced_line("clean", "clean", false)},
                         {unit_json("faulty", 1, 1001, 1, 200), unit_json("clean", 1, 2001, 1, 200)}));
    ChildProcess& agent = start_agent({"--config", path("site.json"), "--publish",
                                       path("published.jsonl"), "--history", path("history.db")});
    std::this_thread::sleep_for(seconds(5));
    ASSERT_EQ(agent.stop(), 0) << agent_log();
    faulty.stop();
    clean.stop();

    const std::string log = agent_log();
    const auto published = read_published(path("published.jsonl"));
    expect_whole_sweeps(of_unit(published, 1001), kSeed, 1);
    expect_whole_sweeps(of_unit(published, 2001), kCleanSeed, 1);
    expect_whole_sweeps(of_unit(read_history(path("history.db")), 1001), kSeed, 1);
    const std::string sim_log = read_text(path("faulty.sim-" + std::to_string(fault_index) + ".err"));
    EXPECT_GT(sim_count(sim_log, c.counted), 2u) << "the case must meet its fault: " << sim_log;

    const auto faulty_unit = find_summary(log, 1001);
    const auto clean_unit = find_summary(log, 2001);
    ASSERT_TRUE(faulty_unit && clean_unit) << log;
    ASSERT_GT(clean_unit->rounds, 10u) << log;
    const bool named = log.find("failed: the line hands back what it sends: set \"echo\": true") !=
                       std::string::npos;
    if (!c.polls) {
        EXPECT_TRUE(named) << log;
        EXPECT_EQ(faulty_unit->rounds, 0u) << log;
        EXPECT_EQ(faulty_unit->crc, 0u) << "an echo is no garbled answer\n" << log;
        return;
    }
    EXPECT_FALSE(named) << log;
    // Nothing is lost to these faults; echo and noise cost next to no time. A loaded
    // machine may hold an answer past the adapted wait's 20 ms margin now and then:
    // such a timeout is retried, and is the only failure a handled fault leaves.
    EXPECT_EQ(faulty_unit->failed, faulty_unit->timeout) << log;
    EXPECT_LE(faulty_unit->timeout, 3u) << log;
    if (c.keeps_pace) {
        EXPECT_GE(10 * faulty_unit->rounds, 9 * clean_unit->rounds) << log;
    }
    if (std::string(c.counted) == "answers with noise ahead") {
        EXPECT_TRUE(std::regex_search(log, std::regex(R"(line faulty: \d+ bytes? of noise dropped)")))
            << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RealLineFaultsTest,
    ::testing::Values(
        FaultCase{"echo_with_the_key", {"--echo", "1"}, true, true, true, "requests echoed"},
        FaultCase{"echo_without_the_key", {"--echo", "1"}, false, false, false, "requests echoed"},
        FaultCase{"some_echoed_with_the_key", {"--echo", "0.3"}, true, true, true, "requests echoed"},
        FaultCase{"noise_ahead", {"--noise", "0.3"}, false, true, true, "answers with noise ahead"},
        FaultCase{"answers_in_pieces", {"--split", "0.3"}, false, true, false, "answers in pieces"},
        FaultCase{"all_three", {"--echo", "0.3", "--noise", "0.3", "--split", "0.3"}, true, true,
                  false, "answers in pieces"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace bench
