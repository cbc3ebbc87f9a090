// unit-sim's units each busy on its own, seen by a raw master on the real process
// that can have several requests out at once: a slow unit and a prompt one on one
// line, what reaches a busy unit under each --busy policy, and paced answers that
// share the wire.
#include <regex>

#include "raw_line.h"
#include "rtu_codec.h"
#include "support/bench_fixture.h"
#include "unit_registers.h"
#include "wire_time.h"

namespace bench {
namespace {

using std::chrono::milliseconds;
using sim_test::RawLine;
using sim_test::TimedAnswer;

class SimBusyTest : public BenchTest {
protected:
    // Whether `answer` is block `block` of sweep `sweep` of `address`, whole.
    ::testing::AssertionResult is_block(const TimedAnswer& answer, int address,
                                        std::uint32_t sweep, int block) {
        if (!codec_.is_whole_answer(answer.bytes)) {
            return ::testing::AssertionFailure() << "not a whole answer";
        }
        const auto values = sim_test::answer_registers(answer.bytes);
        if (answer.bytes[0] != address || values.size() != 35u) {
            return ::testing::AssertionFailure()
                   << "from address " << int(answer.bytes[0]) << ", " << values.size() << " registers";
        }
        for (int i = 0; i < unit_sim::kBlockRegisters; ++i) {
            if (values[i] != unit_sim::register_value(seed_, address, sweep, (block << 8) + i)) {
                return ::testing::AssertionFailure()
                       << "not sweep " << sweep << " block " << block << ": it says sweep "
                       << values[0] << " block " << values[1];
            }
        }
        return ::testing::AssertionSuccess();
    }

    // Every answer until none comes for `quiet`.
    std::vector<TimedAnswer> answers_until_quiet(RawLine& line, milliseconds quiet) {
        std::vector<TimedAnswer> answers;
        while (auto answer = line.next(quiet)) answers.push_back(*answer);
        return answers;
    }

    sim_test::RtuCodec codec_;
    std::uint32_t seed_ = 6;
};

TEST_F(SimBusyTest, APromptUnitAnswersWhileItsSlowNeighbourIsBusy) {
    ChildProcess& sim = start_sim("line0", {"--address", "1", "--address", "2", "--seed", "6",
                                            "--late", "1", "--late-ms", "1500",
                                            "--late-address", "1"});
    RawLine line(path("line0"));
    ASSERT_TRUE(line.is_open());
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(line.send(codec_.read_request(1, 0x0100, 35)));
    // Address 2 answers half a sweep, one read at a time, while 1 is busy.
    for (int block = 1; block <= 6; ++block) {
        ASSERT_TRUE(line.send(codec_.read_request(2, block << 8, 35)));
        const auto answer = line.next(milliseconds(1000));
        ASSERT_TRUE(answer) << "block " << block;
        ASSERT_TRUE(is_block(*answer, 2, 1, block)) << "block " << block;
    }
    const auto late = line.next(milliseconds(3000));
    ASSERT_TRUE(late);
    EXPECT_TRUE(is_block(*late, 1, 1, 1));
    EXPECT_GE(late->at - sent, milliseconds(1500));
    EXPECT_FALSE(line.next(milliseconds(200)));
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_NE(read_text(path("line0.sim-0.err")).find("7 requests, 2 sweeps, 0 rejected; injected "
                                                      "0 timeouts, 0 exceptions, 0 bad CRCs, 1 late answers"),
              std::string::npos)
        << read_text(path("line0.sim-0.err"));
}

struct BusyCase {
    const char* name;
    const char* policy;
    // (sweep, block) of the answers to four reads at once: 0x0100, 0x0200, 0x0100, 0x0300.
    std::vector<std::pair<std::uint32_t, int>> at_once;
    // ... and of a read of 0x0200 once they are done.
    std::pair<std::uint32_t, int> after;
    int dropped;
};

void PrintTo(const BusyCase& c, std::ostream* out) { *out << c.name; }

class SimBusyPolicyTest : public SimBusyTest, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(SimBusyPolicyTest, ServesWhatReachesABusyUnitByThePolicy) {
    const BusyCase& c = GetParam();
    ChildProcess& sim = start_sim("line0", {"--address", "1", "--seed", "6", "--late", "1",
                                            "--late-ms", "150", "--busy", c.policy});
    RawLine line(path("line0"));
    ASSERT_TRUE(line.is_open());
    const auto sent = std::chrono::steady_clock::now();
    for (int start : {0x0100, 0x0200, 0x0100, 0x0300}) {
        ASSERT_TRUE(line.send(codec_.read_request(1, start, 35)));
    }
    const auto answers = answers_until_quiet(line, milliseconds(500));
    ASSERT_EQ(answers.size(), c.at_once.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_TRUE(is_block(answers[i], 1, c.at_once[i].first, c.at_once[i].second)) << "answer " << i;
        // One after the other, each after its own late wait.
        EXPECT_GE(answers[i].at - sent, milliseconds(150 * static_cast<long>(i + 1))) << "answer " << i;
    }
    ASSERT_TRUE(line.send(codec_.read_request(1, 0x0200, 35)));
    const auto after = line.next(milliseconds(1000));
    ASSERT_TRUE(after);
    EXPECT_TRUE(is_block(*after, 1, c.after.first, c.after.second));

    EXPECT_EQ(sim.stop(), 0);
    const std::string log = read_text(path("line0.sim-0.err"));
    EXPECT_NE(log.find(std::to_string(c.dropped) + " dropped while busy"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Policies, SimBusyPolicyTest,
    ::testing::Values(
        // Held and answered in order, the second read of 0x0100 from the sweep it starts.
        BusyCase{"queue", "queue", {{1, 1}, {1, 2}, {2, 1}, {2, 3}}, {2, 2}, 0},
        // Never answered and no sweep started: the next read is still of sweep 1.
        BusyCase{"drop", "drop", {{1, 1}}, {1, 2}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimBusyTest, PacedAnswersOfSeveralUnitsTakeTheWireOneAfterTheOther) {
    start_sim("line0", {"--address", "1", "--address", "2", "--address", "3", "--seed", "6",
                        "--pace", "9600"});
    RawLine line(path("line0"));
    ASSERT_TRUE(line.is_open());
    const auto sent = std::chrono::steady_clock::now();
    for (int address : {1, 2, 3}) ASSERT_TRUE(line.send(codec_.read_request(address, 0x0300, 35)));
    const auto answers = answers_until_quiet(line, milliseconds(500));
    ASSERT_EQ(answers.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(is_block(answers[i], i + 1, 0, 3)) << "answer " << i;
    // The first exchange, then two more answers' own wire time: none overlaps.
    const auto answer_wire =
        unit_sim::exchange_wire_time(8, 75, 9600) - unit_sim::frame_wire_time(8, 9600);
    EXPECT_GE(answers[2].at - sent, unit_sim::exchange_wire_time(8, 75, 9600) + 2 * answer_wire);
}

// The agent on a line with a slow unit and a prompt one: the slow unit's late
// answers come while the agent talks to its neighbour, and each carries its own
// sweep and block, so a record that took one for another read would show mixed.
TEST_F(SimBusyTest, TheAgentKeepsEveryRecordWholeBesideASlowUnit) {
    start_sim("line0", {"--address", "1", "--address", "2", "--seed", "31", "--late", "0.2",
                        "--late-ms", "150", "--late-address", "1"});
    write_text(path("site.json"),
               site_json({line_json("bench", path("line0"), 300)},
                         {unit_json("bench", 1, 1001), unit_json("bench", 2, 1002)}));
    ASSERT_EQ(run_agent({"--config", path("site.json"), "--rounds", "5", "--publish",
                         path("published.jsonl")}),
              0)
        << agent_log();
    const auto published = read_published(path("published.jsonl"));
    for (const auto& [data_id, address] : {std::pair<std::uint32_t, int>{1001, 1}, {1002, 2}}) {
        const auto records = of_unit(published, data_id);
        ASSERT_EQ(records.size(), 5u) << data_id;
        expect_whole_sweeps(records, 31, address);
    }
    const auto slow = find_summary(agent_log(), 1001);
    const auto prompt = find_summary(agent_log(), 1002);
    ASSERT_TRUE(slow && prompt) << agent_log();
    EXPECT_GT(slow->timeout, 0u) << "late answers came after the wait";
    EXPECT_EQ(prompt->failed, 0u) << "the prompt unit answered while its neighbour was busy";
}

} // namespace
} // namespace bench
