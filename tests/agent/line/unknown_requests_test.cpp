// What the line cannot have seen: answers owed to an agent that was stopped
// (killed, or asked to stop) and started again at once on the same publish file,
// and the requests of a stalled unit past what the line's list holds. Every
// record of such runs holds one sweep in place, each newer than the one before.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <regex>

#include "support/bench_fixture.h"

namespace bench {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kBaud = 115200; // 35 registers: 8 ms on the wire
constexpr std::uint32_t kSeed = 23;
constexpr std::uint32_t kDataId = 1001;

class UnknownRequestsTest : public BenchTest {
protected:
    std::string config(int response_timeout_ms, int retries, long backoff_max_ms, int pause_ms = 0) {
        Json::Value line = line_json("paced", path("unit"), response_timeout_ms);
        line["pause_ms"] = pause_ms;
        line["baud"] = kBaud;
        line["retries"] = retries;
        write_text(path("site.json"), site_json({line}, {unit_json("paced", 1, kDataId, 1, backoff_max_ms)}));
        return path("site.json");
    }

    std::vector<Record> published() { return of_unit(read_published(path("published.jsonl")), kDataId); }
};

// Starts after a stop land while the unit still works off the last process's
// requests: one in twelve of its answers comes 150 ms late, the rest at once.
TEST_F(UnknownRequestsTest, RestartsDuringLateAnswersLeaveEveryRecordWhole) {
    // A run after an unclean stop starts behind what the unit still owes the one
    // before: up to one late answer, and the two proofs after the open wait for it.
    constexpr milliseconds kOwedLate{150};
    start_sim("unit", {"--seed", std::to_string(kSeed), "--pace", std::to_string(kBaud), "--late",
                       "0.08", "--late-ms", std::to_string(kOwedLate.count())});
    const std::string site = config(50, 2, 50);
    unsigned runs = 0;
    std::string logs;
    // Stops at uneven points of a round (a round takes about 0.1 s), by SIGKILL
    // and by SIGTERM in turn. The first run's first record (about 0.55 s after
    // the start here) says how much slower this machine is now (a sanitizer, a
    // loaded machine): every run lasts that much longer, so that runs still reach
    // the rounds they stop in.
    double slower = 1.0;
    for (const int run_ms : {350, 420, 290, 510, 380, 460, 330, 550, 300, 470, 400, 520, 310, 440}) {
        const std::string log = "agent-" + std::to_string(runs);
        const auto started = std::chrono::steady_clock::now();
        ChildProcess& agent = start_agent({"--config", site, "--publish", path("published.jsonl")}, log);
        if (runs == 0) {
            ASSERT_TRUE(eventually(seconds(20), [&] { return !published().empty(); })) << agent_log(log);
            const auto first = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
            slower = std::max(1.0, static_cast<double>(first.count()) / 600.0);
        }
        std::this_thread::sleep_until(started + kOwedLate + milliseconds(static_cast<long>(run_ms * slower)));
        if (runs % 2 == 0) {
            agent.send(SIGKILL);
            EXPECT_EQ(agent.wait_for(seconds(5)), 128 + SIGKILL);
        } else {
            EXPECT_EQ(agent.stop(), 0) << agent_log(log);
        }
        logs += agent_log(log);
        ++runs;
    }
    const auto records = published();
    EXPECT_GT(records.size(), runs / 2) << logs;
    expect_whole_sweeps(records, kSeed, 1);
    std::printf("%zu records in %u runs (runs %.1f times as long)\n", records.size(), runs, slower);
}

// A unit that stalls for 3.5 s and then works off what reached it, in order:
// meanwhile a 20 ms timeout with many retries sends it more than the list holds.
// A pause between requests lets the unit work off its queue faster than it grows.
TEST_F(UnknownRequestsTest, AStalledUnitOwedMoreThanTheListHoldsLeavesEveryRecordWhole) {
    start_sim("unit", {"--seed", std::to_string(kSeed), "--pace", std::to_string(kBaud), "--late",
                       "0.01", "--late-ms", "3500", "--busy", "queue"});
    ChildProcess& agent =
        start_agent({"--config", config(20, 10, 500, 15), "--publish", path("published.jsonl")});
    std::this_thread::sleep_for(seconds(8));
    ASSERT_EQ(agent.stop(), 0) << agent_log();
    const std::string log = agent_log();
    const auto records = published();
    EXPECT_GT(records.size(), 3u) << log;
    expect_whole_sweeps(records, kSeed, 1);
    const std::regex overflow("unit 1001: more than \\d+ requests unanswered");
    const auto count = std::distance(std::sregex_iterator(log.begin(), log.end(), overflow),
                                     std::sregex_iterator());
    EXPECT_EQ(count, 1) << "the overflow is said once for the unit\n" << log;
}

} // namespace
} // namespace bench
