// Answers that come after their read gave up: on a paced line, one unit answering
// late (inside the response timeout, past it, past twice it), holding what reaches
// it meanwhile or dropping it, alone or beside a prompt unit. A clean line polled
// by the same agent at the same time gives the rounds to compare with. No record
// may hold a block in the wrong place or an older sweep than the one before.
#include <signal.h>

#include <cstdio>
#include <iterator>
#include <regex>

#include "support/bench_fixture.h"

namespace bench {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kBaud = 38400;          // 35 registers: 23 ms on the wire
constexpr int kResponseTimeoutMs = 100;
constexpr std::uint32_t kSeed = 17;
constexpr std::uint32_t kCleanSeed = 18;

struct LateCase {
    const char* name;
    int late_ms;
    const char* busy; // what a unit does with requests while it is busy: "queue" or "drop"
    int units;        // 2: a prompt unit at address 2 beside the late one at address 1
};

void PrintTo(const LateCase& c, std::ostream* out) { *out << c.name; }

class LateAnswerTest : public BenchTest, public ::testing::WithParamInterface<LateCase> {
protected:
    // unit-sim's closing line: "... injected ..., N late answers".
    static unsigned long late_answers(const std::string& sim_log) {
        std::smatch match;
        if (!std::regex_search(sim_log, match, std::regex(R"((\d+) late answers)"))) return 0;
        return std::stoul(match[1]);
    }

    Json::Value paced_line(const std::string& name, const std::string& link) const {
        Json::Value line = line_json(name, path(link), kResponseTimeoutMs);
        line["baud"] = kBaud;
        line["pause_ms"] = 5;
        // Held although the port is a pty: unit-sim paces at the port's speed, as a wire would.
        line["answer_time_check"] = true;
        return line;
    }
};

TEST_P(LateAnswerTest, EveryRecordHoldsOneSweepInPlaceAndTheLineKeepsGoing) {
    const LateCase& c = GetParam();
    std::vector<std::string> late_sim = {"--seed", std::to_string(kSeed), "--late", "0.08",
                                         "--late-ms", std::to_string(c.late_ms)};
    if (std::string(c.busy) != "queue") late_sim.insert(late_sim.end(), {"--busy", c.busy});
    for (int address = 1; address <= c.units; ++address) {
        late_sim.insert(late_sim.end(), {"--address", std::to_string(address)});
    }
    if (c.units > 1) late_sim.insert(late_sim.end(), {"--late-address", "1"});
    const std::size_t late_index = children_.size();
    ChildProcess& slow = start_sim("late", late_sim);
    std::vector<std::string> clean_sim = {"--seed", std::to_string(kCleanSeed)};
    std::vector<Json::Value> units;
    for (int address = 1; address <= c.units; ++address) {
        clean_sim.insert(clean_sim.end(), {"--address", std::to_string(address)});
        units.push_back(unit_json("slow", address, 1000 + address, 1, 200));
        units.push_back(unit_json("prompt", address, 2000 + address, 1, 200));
    }
    ChildProcess& clean = start_sim("clean", clean_sim);
    write_text(path("site.json"),
               site_json({paced_line("slow", "late"), paced_line("prompt", "clean")}, units));
    ChildProcess& agent = start_agent({"--config", path("site.json"), "--publish",
                                       path("published.jsonl"), "--history", path("history.db")});
    std::this_thread::sleep_for(seconds(5));
    // The prompt line's progress is the point, not the machine's speed: on a slow or
    // loaded one its sixth round may need longer than 5 s.
    const auto prompt_rounds = [&] {
        const std::string text = read_text(path("published.jsonl"));
        std::size_t rounds = 0;
        for (std::size_t at = text.find("{\"data_id\":2001,"); at != std::string::npos;
             at = text.find("{\"data_id\":2001,", at + 1)) {
            ++rounds;
        }
        return rounds;
    };
    EXPECT_TRUE(eventually(seconds(15), [&] { return prompt_rounds() >= 6; })) << agent_log();
    ASSERT_EQ(agent.stop(), 0) << agent_log();
    slow.stop();
    clean.stop();

    const std::string log = agent_log();
    const auto published = read_published(path("published.jsonl"));
    const auto history = read_history(path("history.db"));
    for (int address = 1; address <= c.units; ++address) {
        expect_whole_sweeps(of_unit(published, 1000 + address), kSeed, address);
        expect_whole_sweeps(of_unit(published, 2000 + address), kCleanSeed, address);
        expect_whole_sweeps(of_unit(history, 1000 + address), kSeed, address);
    }

    const std::string sim_log = read_text(path("late.sim-" + std::to_string(late_index) + ".err"));
    EXPECT_GT(late_answers(sim_log), 2u) << "the case must meet late answers: " << sim_log;

    const auto clean_line = find_summary(log, 2001);
    const auto late_unit = find_summary(log, 1001);
    ASSERT_TRUE(clean_line && late_unit) << log;
    EXPECT_GT(clean_line->rounds, 5u) << log;
    // A poll of the slow unit that failed: its read's last try failed.
    const std::regex failed_poll(R"(unit 1001: read of \d+ registers at 0x[0-9A-F]+ failed: [^;\n]*\n)");
    const auto failed_polls = static_cast<unsigned long>(
        std::distance(std::sregex_iterator(log.begin(), log.end(), failed_poll), std::sregex_iterator()));
    std::printf("rounds of unit 1: clean line %lu, late line %lu (and %lu failed polls, %lu late answers)\n",
                clean_line->rounds, late_unit->rounds, failed_polls, late_answers(sim_log));
    // A slow unit costs what its slowness costs (the benchmark compares that with
    // the full fixed wait), never the line's progress: the line polls it as often,
    // and only a late answer fails a poll. (Which requests draw a late answer is
    // the simulator's seeded draw: how many rounds that costs is not the line's.)
    EXPECT_GE(3 * (late_unit->rounds + failed_polls), clean_line->rounds) << log;
    EXPECT_LE(failed_polls, late_answers(sim_log)) << log;
    if (c.units > 1) {
        const auto prompt = find_summary(log, 1002);
        const auto clean_prompt = find_summary(log, 2002);
        ASSERT_TRUE(prompt && clean_prompt) << log;
        EXPECT_GE(3 * prompt->rounds, clean_prompt->rounds) << log;
        EXPECT_EQ(log.find("unit 1002: backing off"), std::string::npos)
            << "a prompt unit beside a slow one answers every poll\n" << log;
        // The slow unit's late answer can hold the wire when the prompt one should
        // answer: that costs a retry, never a read the device hears failed.
        EXPECT_FALSE(std::regex_search(
            log, std::regex(R"(unit 1002: read of \d+ registers at 0x[0-9A-F]+ failed: [^;\n]*\n)")))
            << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lateness, LateAnswerTest,
    ::testing::Values(LateCase{"inside_timeout_queue", 70, "queue", 1},
                      LateCase{"past_timeout_queue", 150, "queue", 1},
                      LateCase{"past_twice_timeout_queue", 250, "queue", 1},
                      LateCase{"inside_timeout_drop", 70, "drop", 1},
                      LateCase{"past_timeout_drop", 150, "drop", 1},
                      LateCase{"past_twice_timeout_drop", 250, "drop", 1},
                      LateCase{"inside_timeout_queue_beside_prompt", 70, "queue", 2},
                      LateCase{"past_timeout_queue_beside_prompt", 150, "queue", 2},
                      LateCase{"past_twice_timeout_queue_beside_prompt", 250, "queue", 2},
                      LateCase{"inside_timeout_drop_beside_prompt", 70, "drop", 2},
                      LateCase{"past_timeout_drop_beside_prompt", 150, "drop", 2},
                      LateCase{"past_twice_timeout_drop_beside_prompt", 250, "drop", 2}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace bench
