// The units on one line, driven in-process on the test's own clock: who is busy
// when, what waits or is dropped, which sweep an answer comes from, and how paced
// answers share the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "busy_policy.h"
#include "rtu_codec.h"
#include "unit_line.h"
#include "unit_registers.h"
#include "wire_time.h"

namespace sim_test {
namespace {

using unit_sim::BusyPolicy;
using unit_sim::UnitLine;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using Clock = UnitLine::Clock;

// Shared by the units, the fault plan and is_block, which recomputes the expected registers from
// it. Giving the units another seed than is_block uses would make the steady values disagree.
constexpr std::uint32_t kSeed = 9;
// All times below are offsets from this fixed point. The tests pass the time in and do not read
// the clock themselves, so a slow machine cannot change a result.
const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);

// Defaults describe one unit at address 1 that queues requests and answers at once. A test changes
// just what it is about, and rates of 1.0 make a fault certain, so no test depends on how the seed
// happens to draw.
struct LineSetup {
    std::vector<int> addresses = {1};
    unit_sim::FaultRates faults;
    unit_sim::WireFaultRates wire;
    BusyPolicy busy = BusyPolicy::Queue;
    // Left empty, the late rate applies to whichever units are served, as the busy tests rely on;
    // naming addresses confines it to them.
    std::set<int> late_addresses;
    unit_sim::LineTiming timing;
};

std::unique_ptr<UnitLine> make_line(const LineSetup& setup) {
    std::map<int, std::unique_ptr<unit_sim::SimulatedUnit>> units;
    for (int address : setup.addresses) {
        units.emplace(address, std::make_unique<unit_sim::SimulatedUnit>(address, kSeed));
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so
        // cannot be used in a function that returns one.
        EXPECT_TRUE(units.at(address)->ready());
    }
    // The units move into the line, which owns them from here on. Tests reach them through the
    // line, by address.
    return std::make_unique<UnitLine>(std::move(units), unit_sim::FaultPlan(kSeed, setup.faults, setup.wire),
                                      setup.busy, setup.late_addresses, setup.timing);
}

// The answers gone out by `at`.
std::vector<std::vector<std::uint8_t>> run_to(UnitLine& line, Clock::time_point at) {
    // Starts empty at each call, so a result holds what went out since the previous run. Once
    // handed out, an answer does not come back, which lets a test check "nothing yet" and then
    // "now" on the same line.
    std::vector<std::vector<std::uint8_t>> out;
    line.run_until(at, out);
    return out;
}

// Whether `answer` is block `block` of sweep `sweep` of `address`, whole.
::testing::AssertionResult is_block(RtuCodec& codec, const std::vector<std::uint8_t>& answer,
                                    int address, std::uint32_t sweep, int block) {
    // The order of the checks matters: answer[0] is read after the frame is known to be whole, and
    // the register count is settled before the loop indexes `values`.
    if (!codec.is_whole_answer(answer)) return ::testing::AssertionFailure() << "not whole";
    if (answer[0] != address) {
        return ::testing::AssertionFailure() << "from address " << int(answer[0]);
    }
    const auto values = answer_registers(answer);
    if (values.size() != static_cast<std::size_t>(unit_sim::kBlockRegisters)) {
        return ::testing::AssertionFailure() << values.size() << " registers";
    }
    for (int i = 0; i < unit_sim::kBlockRegisters; ++i) {
        // A register's number is the block in the high byte and its place in the low one: block 1,
        // place 2 is 0x0102. Every place is compared, so an answer mixing two sweeps fails at its
        // first changing register.
        if (values[i] != unit_sim::register_value(kSeed, address, sweep, (block << 8) + i)) {
            return ::testing::AssertionFailure()
                   << "register " << i << " is not of sweep " << sweep << " block " << block
                   << " (it says sweep " << values[0] << ", block " << values[1] << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// Being busy belongs to a unit, not to the line. Address 1 is due at 500 ms; address 2, asked 1 ms
// later, must still answer in that same millisecond, so the answers leave in the reverse order of
// the requests.
TEST(UnitLineTest, APromptUnitAnswersWhileItsNeighbourIsBusy) {
    LineSetup setup;
    setup.addresses = {1, 2};
    setup.faults.late = 1.0;
    setup.late_addresses = {1};
    setup.timing.late = milliseconds(500);
    const auto line = make_line(setup);
    RtuCodec codec;
    line->hear(codec.read_request(1, 0x0100, 35), t0);
    line->hear(codec.read_request(2, 0x0100, 35), t0 + milliseconds(1));

    auto out = run_to(*line, t0 + milliseconds(1));
    ASSERT_EQ(out.size(), 1u) << "address 2 answers at once";
    EXPECT_TRUE(is_block(codec, out[0], 2, 1, 1));
    EXPECT_EQ(line->next_due(), t0 + milliseconds(500));
    EXPECT_TRUE(run_to(*line, t0 + milliseconds(499)).empty());
    out = run_to(*line, t0 + milliseconds(500));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(is_block(codec, out[0], 1, 1, 1));
    EXPECT_FALSE(line->next_due());
    EXPECT_EQ(line->counts().late, 1u) << "only address 1 draws late answers";
}

// Four requests at once to a unit that answers each 100 ms late, then one more
// after the fourth answer would have gone out.
struct BusyCase {
    const char* name;
    BusyPolicy busy;
    // (sweep, block) of each answer, in the order they go out, and when.
    std::vector<std::pair<std::uint32_t, int>> answers;
    // Entry i belongs to answers[i] and is counted from t0, not from the request: the last request
    // is heard at 450 ms, so its answer stands at 550.
    std::vector<long> at_ms;
    unsigned long dropped;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of BusyCase;
// without it a failure would print the parameter as raw bytes.
void PrintTo(const BusyCase& c, std::ostream* out) { *out << c.name; }

class BusyUnitTest : public ::testing::TestWithParam<BusyCase> {};

TEST_P(BusyUnitTest, ServesWhatReachesItWhileBusyByItsPolicy) {
    const BusyCase& c = GetParam();
    LineSetup setup;
    setup.faults.late = 1.0;
    setup.busy = c.busy;
    setup.timing.late = milliseconds(100);
    const auto line = make_line(setup);
    RtuCodec codec;
    // All four arrive at t0. The unit takes the first and is busy until 100 ms, so the other three
    // meet a busy unit: queued, they go out at 200, 300 and 400 ms; under Drop they are gone,
    // which gives the count of 3.
    for (int start : {0x0100, 0x0200, 0x0100, 0x0300}) {
        line->hear(codec.read_request(1, start, 35), t0);
    }
    std::vector<std::vector<std::uint8_t>> answers;
    std::vector<long> at_ms;
    // Steps from one due time to the next up to `limit`, noting when each answer went.
    const auto step_until = [&](Clock::time_point limit) {
        // `due` is read again after each run because sending one answer can start the next queued
        // request, which has a due time that did not exist before. The loop ends at `limit` or
        // when nothing is pending.
        for (auto due = line->next_due(); due && *due <= limit; due = line->next_due()) {
            for (auto& answer : run_to(*line, *due)) {
                answers.push_back(answer);
                at_ms.push_back(std::chrono::duration_cast<milliseconds>(*due - t0).count());
            }
        }
    };
    // By 450 ms the queue has emptied (last answer at 400), so the fifth request finds a free unit
    // under either policy and is answered at 550.
    step_until(t0 + milliseconds(450));
    line->hear(codec.read_request(1, 0x0200, 35), t0 + milliseconds(450));
    step_until(t0 + std::chrono::seconds(10));
    // Has to stop the test on a mismatch, as the loop below indexes c.answers by the number of
    // answers received.
    ASSERT_EQ(answers.size(), c.answers.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_TRUE(is_block(codec, answers[i], 1, c.answers[i].first, c.answers[i].second))
            << "answer " << i;
    }
    EXPECT_EQ(at_ms, c.at_ms);
    EXPECT_EQ(line->counts().dropped, c.dropped);
    // Dropped requests count as requests too, so both policies reach 5.
    EXPECT_EQ(line->counts().requests, 5u);
}

INSTANTIATE_TEST_SUITE_P(
    Policies, BusyUnitTest,
    ::testing::Values(
        // Held in order; the second read of 0x0100 starts sweep 2 when it is taken.
        BusyCase{"queue", BusyPolicy::Queue, {{1, 1}, {1, 2}, {2, 1}, {2, 3}, {2, 2}},
                 {100, 200, 300, 400, 550}, 0},
        // Dropped reads start no sweep: the last read is still of sweep 1.
        BusyCase{"drop", BusyPolicy::Drop, {{1, 1}, {1, 2}}, {100, 550}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// A loop that comes round late still serves the queue as it would have gone:
// each request taken when the one before went out, not when the loop woke.
TEST(UnitLineTest, ALateLoopCatchesUpOnTheQueueAsIfOnTime) {
    // One call at 350 ms stands for a loop that slept through three due times, 100, 200 and 300.
    // If the next request were timed from the moment of waking, the second answer would be due at
    // 450 and just one would come out here.
    LineSetup setup;
    setup.faults.late = 1.0;
    setup.timing.late = milliseconds(100);
    const auto line = make_line(setup);
    RtuCodec codec;
    for (int start : {0x0100, 0x0200, 0x0300}) line->hear(codec.read_request(1, start, 35), t0);
    const auto out = run_to(*line, t0 + milliseconds(350));
    ASSERT_EQ(out.size(), 3u);
    for (int block = 1; block <= 3; ++block) EXPECT_TRUE(is_block(codec, out[block - 1], 1, 1, block));
    EXPECT_FALSE(line->next_due());
}

TEST(UnitLineTest, PacedAnswersWaitForTheWireAndNeverOverlap) {
    LineSetup setup;
    setup.addresses = {1, 2};
    setup.timing.pace_baud = 9600;
    const auto line = make_line(setup);
    RtuCodec codec;
    line->hear(codec.read_request(1, 0x0100, 35), t0);
    line->hear(codec.read_request(2, 0x0100, 35), t0);

    // 8 bytes is a read request; 75 is its answer: address, function and byte count (3), 35
    // registers (70) and the CRC (2). Taking the request's time off the exchange leaves what one
    // more answer adds to a wire already in use.
    const auto exchange = unit_sim::exchange_wire_time(8, 75, 9600);
    const auto answer_wire = exchange - unit_sim::frame_wire_time(8, 9600);
    // A paced answer is handed over whole at the moment its last byte would have arrived, hence
    // nothing a microsecond earlier.
    EXPECT_TRUE(run_to(*line, t0 + exchange - microseconds(1)).empty());
    auto out = run_to(*line, t0 + exchange);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(is_block(codec, out[0], 1, 1, 1));
    // Address 2 was ready as early, but the wire was taken until then.
    EXPECT_EQ(line->next_due(), t0 + exchange + answer_wire);
    EXPECT_TRUE(run_to(*line, t0 + exchange + answer_wire - microseconds(1)).empty());
    out = run_to(*line, t0 + exchange + answer_wire);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(is_block(codec, out[0], 2, 1, 1));
}

// The pace follows the port: each request is timed at the settings set when it is taken.
TEST(UnitLineTest, APaceSetAnewTimesTheRequestsTakenAfterIt) {
    const auto line = make_line(LineSetup{});
    RtuCodec codec;
    line->hear(codec.read_request(1, 0x0100, 35), t0);
    ASSERT_EQ(run_to(*line, t0).size(), 1u) << "not paced: at once";

    // The second number is the bits per character: start, 8 data bits, and either parity and one
    // stop or two stops, 11 in all. The 8 request bytes are then 88 bits, about 73 ms at 1200 Bd.
    line->set_pace(1200, 11); // 8O1 or 8N2
    const auto t1 = t0 + milliseconds(10);
    line->hear(codec.read_request(1, 0x0200, 35), t1);
    // This due time is the end of the request, not an answer: running the line then yields nothing
    // until `done`. A loop that sleeps until next_due must accept an empty result.
    EXPECT_EQ(line->next_due(), t1 + unit_sim::frame_wire_time(8, 1200, 11));
    const auto done = t1 + unit_sim::exchange_wire_time(8, 75, 1200, 11);
    EXPECT_TRUE(run_to(*line, done - microseconds(1)).empty());
    ASSERT_EQ(run_to(*line, done).size(), 1u);

    // A speed of 0 turns pacing off, and the answer is again ready in the instant the request is
    // heard.
    line->set_pace(0, 10);
    line->hear(codec.read_request(1, 0x0300, 35), done);
    EXPECT_EQ(run_to(*line, done).size(), 1u) << "unpaced again";
}

// An echoing adapter, answers in pieces: the request comes back at once, the
// pieces make the whole answer, the last no sooner than the whole would end, and
// no neighbour's answer comes between them.
TEST(UnitLineTest, AnEchoAtOnceThenAnAnswerInPiecesThatKeepsTheWire) {
    LineSetup setup;
    setup.addresses = {1, 2};
    setup.wire.echo = 1.0;
    setup.wire.split = 1.0;
    setup.timing.pace_baud = 9600;
    const auto line = make_line(setup);
    RtuCodec codec;
    const auto request = codec.read_request(1, 0x0100, 35);
    line->hear(request, t0);
    line->hear(codec.read_request(2, 0x0100, 35), t0);
    // Echoes skip the pacing: both requests come back at t0, before either unit has answered. They
    // are taken out here so that `assembled` below starts with unit 1's first piece.
    auto out = run_to(*line, t0);
    ASSERT_EQ(out.size(), 2u) << "both requests handed back at once";
    EXPECT_EQ(out[0], request);

    const auto exchange = unit_sim::exchange_wire_time(8, 75, 9600);
    std::vector<std::uint8_t> assembled;
    Clock::time_point last_piece{};
    // Steps in 100 microseconds and stops as soon as the joined pieces pass as one answer; the 400
    // ms limit ends the loop if they never do.
    for (auto at = t0; at <= t0 + milliseconds(400) && !codec.is_whole_answer(assembled);
         at += microseconds(100)) {
        for (const auto& piece : run_to(*line, at)) {
            assembled.insert(assembled.end(), piece.begin(), piece.end());
            last_piece = at;
        }
    }
    // Unit 2's answer, or a piece of it, inside unit 1's would break the block.
    EXPECT_TRUE(is_block(codec, assembled, 1, 1, 1));
    EXPECT_GE(last_piece, t0 + exchange);
    // Allows 32 ms beyond the end of an unsplit answer, plus one step, because a piece due between
    // two steps is seen at the later one.
    EXPECT_LE(last_piece, t0 + exchange + 2 * milliseconds(16) + microseconds(100));
    // Counts answers that were split, one for each unit, not the pieces.
    EXPECT_EQ(line->counts().split, 2u);
}

TEST(UnitLineTest, SilenceCutsAnAnswerInPiecesButNotTheAdaptersEcho) {
    LineSetup setup;
    setup.wire.echo = 1.0;
    setup.wire.split = 1.0;
    setup.timing.pace_baud = 9600;
    const auto line = make_line(setup);
    RtuCodec codec;
    const auto request = codec.read_request(1, 0x0100, 35);
    line->hear(request, t0);
    ASSERT_EQ(run_to(*line, t0).size(), 1u) << "the echo";
    std::vector<std::vector<std::uint8_t>> first;
    // Runs in small steps to stop right after the first piece, while the rest is still pending;
    // one long run would hand out the whole answer and leave nothing to cut.
    for (auto at = t0; first.empty() && at < t0 + milliseconds(1000); at += microseconds(100)) {
        first = run_to(*line, at);
    }
    ASSERT_EQ(first.size(), 1u);
    EXPECT_FALSE(codec.is_whole_answer(first[0])) << "a first piece";
    line->set_silent(1, true);
    EXPECT_TRUE(run_to(*line, t0 + milliseconds(1000)).empty())
        << "the rest of the answer is lost with the unit";
    EXPECT_EQ(line->counts().unheard, 1u) << "one answer lost, however many pieces";

    // A second line, silenced before anything was handed out. The pending echo survives while the
    // unit's answer is lost, so silence has to tell the two apart in what is waiting to go.
    const auto echoing = make_line(setup);
    echoing->hear(request, t0);
    echoing->set_silent(1, true);
    const auto out = run_to(*echoing, t0 + milliseconds(1000));
    ASSERT_EQ(out.size(), 1u) << "the echo is the adapter's, not the unit's";
    EXPECT_EQ(out[0], request);
}

TEST(UnitLineTest, NoiseAheadIsAFewBytesOfZerosOnesOrAFrameTail) {
    LineSetup setup;
    setup.wire.noise = 1.0;
    const auto line = make_line(setup);
    RtuCodec codec;
    // Twelve draws, so that different lengths and kinds of noise get a chance to appear. Blocks
    // are read upwards from 1, which starts sweep 1 once; later blocks stay in it.
    for (int block = 1; block <= 12; ++block) {
        line->hear(codec.read_request(1, block << 8, 35), t0 + milliseconds(block));
        const auto out = run_to(*line, t0 + milliseconds(block));
        ASSERT_EQ(out.size(), 1u);
        // If the answer were shorter than 75 bytes this unsigned difference would wrap to a huge
        // number, which the upper bound below catches before it is used as an offset.
        const std::size_t noise = out[0].size() - 75;
        ASSERT_GE(noise, 1u);
        ASSERT_LE(noise, 4u);
        const std::vector<std::uint8_t> frame(out[0].begin() + static_cast<long>(noise), out[0].end());
        EXPECT_TRUE(is_block(codec, frame, 1, 1, block));
        const std::vector<std::uint8_t> ahead(out[0].begin(), out[0].begin() + static_cast<long>(noise));
        const bool zeros = std::all_of(ahead.begin(), ahead.end(), [](auto b) { return b == 0x00; });
        const bool ones = std::all_of(ahead.begin(), ahead.end(), [](auto b) { return b == 0xFF; });
        // With 3 bytes of noise, for instance, they are compared with the last 3 bytes of the
        // frame that follows. Which kind was drawn is left open; any of the three will do.
        const bool tail = std::equal(ahead.begin(), ahead.end(), frame.end() - static_cast<long>(noise));
        EXPECT_TRUE(zeros || ones || tail) << "block " << block;
    }
    EXPECT_EQ(line->counts().noisy, 12u);
}

TEST(UnitLineTest, DelaysAddUpBeforeAnAnswer) {
    LineSetup setup;
    setup.faults.late = 1.0;
    setup.timing = {milliseconds(30), milliseconds(70), 19200};
    const auto line = make_line(setup);
    RtuCodec codec;
    line->hear(codec.read_request(1, 0x0300, 35), t0);
    // Both waits, 30 + 70 ms, are counted from the end of the request on the wire, and the
    // answer's own time comes after them. A delay that overlapped the transmission would show up
    // here as an earlier due time.
    EXPECT_EQ(line->next_due(), t0 + milliseconds(100) + unit_sim::frame_wire_time(8, 19200));
    const auto done = t0 + milliseconds(100) + unit_sim::exchange_wire_time(8, 75, 19200);
    EXPECT_TRUE(run_to(*line, done - microseconds(1)).empty());
    ASSERT_EQ(run_to(*line, done).size(), 1u);
}

TEST(UnitLineTest, ASilentUnitHearsNothingAndLosesWhatItHeldWhileItsNeighbourAnswers) {
    LineSetup setup;
    setup.addresses = {1, 2};
    setup.faults.late = 1.0;
    setup.late_addresses = {1};
    setup.timing.late = milliseconds(100);
    const auto line = make_line(setup);
    RtuCodec codec;
    line->hear(codec.read_request(1, 0x0100, 35), t0);
    // Waits in the queue behind the first. Silence must clear both, the one in progress and the
    // one held, or next_due would still name a time.
    line->hear(codec.read_request(1, 0x0200, 35), t0);
    line->set_silent(1, true);
    EXPECT_TRUE(line->silent(1));
    EXPECT_FALSE(line->silent(2));
    EXPECT_FALSE(line->next_due()) << "the answer in progress is lost";
    line->hear(codec.read_request(1, 0x0100, 35), t0 + milliseconds(10));
    line->hear(codec.read_request(2, 0x0100, 35), t0 + milliseconds(10));
    auto out = run_to(*line, t0 + milliseconds(500));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(is_block(codec, out[0], 2, 1, 1));
    // Two requests lost when the unit fell silent and one sent to it afterwards.
    EXPECT_EQ(line->counts().unheard, 3u);

    line->set_silent(1, false);
    line->hear(codec.read_request(1, 0x0100, 35), t0 + milliseconds(600));
    out = run_to(*line, t0 + milliseconds(700));
    ASSERT_EQ(out.size(), 1u);
    // The first read began sweep 1 when it was taken, even though its answer was lost; the one at
    // 10 ms was not heard. So this read begins sweep 2, not 3.
    EXPECT_TRUE(is_block(codec, out[0], 1, 2, 1)) << "the read while silent started no sweep";
}

// A prompt answer made while hearing is not yet on the line: silence loses it too.
TEST(UnitLineTest, SilenceLosesAnAnswerNotYetHandedOut) {
    LineSetup setup;
    setup.addresses = {1, 2};
    const auto line = make_line(setup);
    RtuCodec codec;
    line->hear(codec.read_request(1, 0x0100, 35), t0);
    line->hear(codec.read_request(2, 0x0100, 35), t0); // the answer to 1 goes out here
    // Address 1's answer has already been made, but run_until has not handed it over, and until
    // then it can still be lost. Address 2's waits in the same place and must stay.
    line->set_silent(1, true);
    const auto out = run_to(*line, t0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(is_block(codec, out[0], 2, 1, 1));
    EXPECT_EQ(line->counts().unheard, 1u);
}

TEST(UnitLineTest, AUnitWithNothingToSendIsFreeAtOnce) {
    RtuCodec codec;
    {
        LineSetup setup;
        setup.faults.timeouts = 1.0;
        const auto line = make_line(setup);
        line->hear(codec.read_request(1, 0x0100, 35), t0);
        EXPECT_FALSE(line->next_due());
        EXPECT_EQ(line->counts().timeouts, 1u);
    }
    LineSetup setup;
    // Drop makes a wrongly busy unit visible: the good request that follows at the same instant
    // would be discarded and counted.
    setup.busy = BusyPolicy::Drop;
    setup.timing.late = milliseconds(100);
    const auto line = make_line(setup);
    line->hear(codec.bad_crc_request(1, 0x0100, 35), t0);
    line->hear(codec.read_request(1, 0x0200, 35), t0);
    const auto out = run_to(*line, t0);
    ASSERT_EQ(out.size(), 1u) << "a spoilt request keeps the unit busy for nothing";
    // Sweep 0 shows that the spoilt read of block 1 left the registers alone: a sweep begins with
    // an accepted read of block 1, and there has been none.
    EXPECT_TRUE(is_block(codec, out[0], 1, 0, 2));
    EXPECT_EQ(line->counts().dropped, 0u);
    EXPECT_EQ(line->rejected(), 1u);
}

// Three frames without a taker: an address not served, address 0, which Modbus uses for
// broadcasts, and an empty frame. They raise `ignored` and leave `requests` at 0, so the two
// counts do not overlap.
TEST(UnitLineTest, FramesForOtherAddressesAreIgnored) {
    const auto line = make_line({});
    RtuCodec codec;
    line->hear(codec.read_request(3, 0x0100, 35), t0);
    line->hear(codec.read_request(0, 0x0100, 35), t0);
    line->hear({}, t0);
    EXPECT_TRUE(run_to(*line, t0 + milliseconds(100)).empty());
    EXPECT_EQ(line->counts().ignored, 3u);
    EXPECT_EQ(line->counts().requests, 0u);
}

} // namespace
} // namespace sim_test
