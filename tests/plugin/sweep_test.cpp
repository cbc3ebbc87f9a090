// The polling sweep: twelve reads of 35 registers, filed block by block.
#include <climits>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "capture_stdout.h"
#include "kpx_device_fixture.h"
#include "number_case_name.h"

namespace {

using Sweep = KpxDeviceTest;

// A poll sends a single read and leaves the rest of the sweep to the answers: it returns 1 for the
// read it issued, and block_index_ names the block that read is waiting for.
TEST_F(Sweep, PollIssuesOneReadOfBlockOne) {
    EXPECT_EQ(device_->RefreshStatus(), 1);
    ASSERT_EQ(agent_.reads.size(), 1u);
    EXPECT_EQ(agent_.reads[0].start, 0x0100);
    EXPECT_EQ(agent_.reads[0].count, 35);
    EXPECT_EQ(device_->block_index_, 1);
    EXPECT_EQ(agent_.events, std::vector<std::string>{"refresh"});
}

// The poll sends the read of block 1 and each of the first eleven answers sends the next one, so
// twelve reads come from one poll. The return value of answer() tells whether another read went
// out: 1 up to block 11, 0 at block 12.
TEST_F(Sweep, ReadsAscendOneBlockPerAnswerAndTheTwelfthCompletesTheRound) {
    device_->RefreshStatus();
    for (int block = 1; block < kKpxBlockCount; ++block) {
        EXPECT_EQ(answer(1, static_cast<std::uint8_t>(block)), 1) << "block " << block;
        ASSERT_EQ(agent_.reads.size(), static_cast<std::size_t>(block + 1));
        // The start address of block n is 0x100 * n, so the answer to block 3 must bring a read at
        // 0x0400.
        EXPECT_EQ(agent_.reads.back().start, 0x100 * (block + 1));
        EXPECT_EQ(agent_.reads.back().count, 35);
        EXPECT_TRUE(agent_.published.empty());
    }
    EXPECT_EQ(answer(1, 12), 0);
    EXPECT_EQ(agent_.reads.size(), 12u);
    EXPECT_EQ(agent_.published.size(), 1u);
    // The index stays at 12 after the last answer and does not wrap; a poll is what sets it back
    // to 1.
    EXPECT_EQ(device_->block_index_, 12);
}

TEST_F(Sweep, FilesEachAnswerIntoItsBlockFromTheFirstSeventyPayloadBytes) {
    run_sweep(5);
    ASSERT_EQ(agent_.published.size(), 1u);
    const std::vector<std::uint8_t>& sent = agent_.published[0].bytes;
    for (int block = 1; block <= kKpxBlockCount; ++block)
        EXPECT_EQ(block_of(sent, block), as_vector(block_pattern(5, static_cast<std::uint8_t>(block))))
            << "block " << block;
    // The OR is zero only if all four leading bytes are zero. The blocks begin after them, at
    // offset 4.
    EXPECT_EQ(sent[0] | sent[1] | sent[2] | sent[3], 0) << "the id is written only by settings";
}

TEST_F(Sweep, EachAnswerWritesNothingPastItsBlock) {
    device_->RefreshStatus();
    for (int block = 1; block < kKpxBlockCount; ++block) {
        answer(1, static_cast<std::uint8_t>(block));
        const RecordBytes bytes = record();
        // Blocks lie end to end from offset 4 at 70 bytes each, so after block 3 the scan starts
        // at 4 + 70 * 3 = 214. It runs to the end of the record, so it covers the later blocks and
        // the seven bytes behind block 12.
        for (int offset = 4 + kKpxBlockBytes * block; offset < 851; ++offset)
            ASSERT_EQ(bytes[offset], 0) << "block " << block << " wrote offset " << offset;
    }
}

// The round time fills the seven bytes 844 to 850, right behind the twelfth block: 4 + 12 * 70 =
// 844. They must stay zero through eleven answers and be filled by the twelfth.
TEST_F(Sweep, RoundTimeIsWrittenOnlyByTheRoundCompletion) {
    device_->RefreshStatus();
    for (int block = 1; block < kKpxBlockCount; ++block) {
        answer(2, static_cast<std::uint8_t>(block));
        const RecordBytes bytes = record();
        for (int offset = 844; offset < 851; ++offset) ASSERT_EQ(bytes[offset], 0) << offset;
    }
    answer(2, 12);
    // The expected bytes are converted from the time the device itself kept, so the comparison
    // does not depend on the clock moving on during the test.
    const TTime expected = get_ttime(device_->last_update_);
    const RecordBytes bytes = record();
    EXPECT_EQ(0, std::memcmp(bytes.data() + 844, expected.bytes, 7));
}

// The table kind and register count an answer is announced with. Both vary while the expected
// block stays the same, so filing must not take its size from either.
struct AnswerShape {
    const char* name;
    SPModbus::tab_type table;
    unsigned int length;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const AnswerShape& c, std::ostream* out) { *out << c.name; }

class SweepAnswerShape : public KpxDeviceTest, public ::testing::WithParamInterface<AnswerShape> {};

// Announced lengths of 0, 3 and 100000 must all file the full seventy bytes: a device that trusted
// the length would leave blocks short or run past them.
TEST_P(SweepAnswerShape, TableKindAndLengthDoNotMatter) {
    device_->RefreshStatus();
    for (int block = 1; block <= kKpxBlockCount; ++block)
        answer(3, static_cast<std::uint8_t>(block), GetParam().table, GetParam().length);
    ASSERT_EQ(agent_.published.size(), 1u);
    EXPECT_EQ(agent_.reads.size(), 12u);
    for (int block = 1; block <= kKpxBlockCount; ++block)
        EXPECT_EQ(block_of(agent_.published[0].bytes, block),
                  as_vector(block_pattern(3, static_cast<std::uint8_t>(block))));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SweepAnswerShape,
    ::testing::Values(AnswerShape{"holding_70", SPModbus::TAB_HOLDING_REGISTERS, 70},
                      AnswerShape{"coils_zero", SPModbus::TAB_COILS, 0},
                      AnswerShape{"input_short", SPModbus::TAB_INPUT_REGISTERS, 3},
                      // These four are every value tab_type has: without a fixed underlying
                      // type its range is 0..3, and casting anything else in is undefined.
                      AnswerShape{"discrete_huge", SPModbus::TAB_DISCRETE_INPUTS, 100000}),
    [](const auto& info) { return std::string(info.param.name); });

// Five answers move the index to 6, and a poll at that point throws the position away. The second
// sweep then has to overwrite the five blocks already filed, which shows in the first byte of each
// block: it carries the sweep number, 2 and not 1.
TEST_F(Sweep, PollInTheMiddleRestartsAtBlockOne) {
    device_->RefreshStatus();
    for (int block = 1; block <= 5; ++block) answer(1, static_cast<std::uint8_t>(block));
    EXPECT_EQ(device_->block_index_, 6);

    EXPECT_EQ(device_->RefreshStatus(), 1);
    EXPECT_EQ(device_->block_index_, 1);
    EXPECT_EQ(agent_.reads.back().start, 0x0100);
    for (int block = 1; block <= kKpxBlockCount; ++block) answer(2, static_cast<std::uint8_t>(block));
    ASSERT_EQ(agent_.published.size(), 1u);
    for (int block = 1; block <= kKpxBlockCount; ++block)
        EXPECT_EQ(block_of(agent_.published[0].bytes, block)[0], 2) << "block " << block;
}

TEST_F(Sweep, FailedExchangeStopsTheSweepUntilTheNextPoll) {
    device_->RefreshStatus();
    for (int block = 1; block <= 4; ++block) answer(1, static_cast<std::uint8_t>(block));
    const RecordBytes before = record();
    const std::size_t reads_before = agent_.reads.size();
    device_->modbus_error_ = -1;

    // The starting value is one the test does not expect, so the 0 checked below can only come
    // from on_error().
    int result = -2;
    const std::string printed = capture_stdout([&] { result = device_->on_error(); });
    EXPECT_EQ(printed, "KPX7040_R4 get error -1\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(agent_.reads.size(), reads_before);
    // Four answers moved the index to block 5, whose exchange then failed. The failure neither
    // advances nor resets it, and sends no read of its own.
    EXPECT_EQ(device_->block_index_, 5);
    EXPECT_EQ(record(), before);
    EXPECT_FALSE(device_->data_ready_);

    // The next poll starts over; a round needs all twelve blocks of the new sweep.
    device_->RefreshStatus();
    // Blocks 1 to 4 were filed before the failure, yet eleven answers of the new sweep must not
    // complete a round: the old blocks do not count towards it.
    for (int block = 1; block < kKpxBlockCount; ++block) answer(2, static_cast<std::uint8_t>(block));
    EXPECT_TRUE(agent_.published.empty());
    answer(2, 12);
    ASSERT_EQ(agent_.published.size(), 1u);
    for (int block = 1; block <= kKpxBlockCount; ++block)
        EXPECT_EQ(block_of(agent_.published[0].bytes, block)[0], 2) << "block " << block;
}

TEST_F(Sweep, ErrorCodeIsPrintedAsSigned) {
    // The smallest int shows the sign handling: printed as unsigned it would lose its minus and
    // read 2147483648.
    device_->modbus_error_ = INT_MIN;
    EXPECT_EQ(capture_stdout([&] { device_->on_error(); }), "KPX7040_R4 get error -2147483648\n");
    device_->modbus_error_ = 112345691; // libmodbus's EMBBADCRC
    EXPECT_EQ(capture_stdout([&] { device_->on_error(); }), "KPX7040_R4 get error 112345691\n");
}

// The first failure uses up the outstanding read, so it reaches on_error() and returns 0. The
// second finds no read to fail: it returns -1, prints nothing and leaves the stored code at -1
// instead of 5.
TEST_F(Sweep, AgentDeliversFailureOnlyForAnOutstandingRead) {
    device_->RefreshStatus();
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(device_->deliver_failure(-1), 0); }),
              "KPX7040_R4 get error -1\n");
    EXPECT_EQ(device_->modbus_error_, -1);
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(device_->deliver_failure(5), -1); }), "");
    EXPECT_EQ(device_->modbus_error_, -1);
}

// A failure does not close the sweep. The index still names block 4, so an answer that arrives
// afterwards is filed there and the read of block 5 goes out at 0x0500.
TEST_F(Sweep, AnswerAfterFailureCarriesOnFromTheStoppedBlock) {
    device_->RefreshStatus();
    for (int block = 1; block <= 3; ++block) answer(1, static_cast<std::uint8_t>(block));
    device_->on_error(); // stopped at block 4
    EXPECT_EQ(answer(1, 4), 1);
    EXPECT_EQ(agent_.reads.back().start, 0x0500);
}

// The same holds at the last block: after eleven answers and a failure, the twelfth answer still
// publishes the round and returns 0, as no block is left to read.
TEST_F(Sweep, LateAnswerAfterFailureAtBlockTwelveStillCompletesTheRound) {
    device_->RefreshStatus();
    for (int block = 1; block < kKpxBlockCount; ++block) answer(1, static_cast<std::uint8_t>(block));
    capture_stdout([&] { device_->on_error(); });
    EXPECT_EQ(answer(1, 12), 0);
    ASSERT_EQ(agent_.published.size(), 1u);
    EXPECT_EQ(block_of(agent_.published[0].bytes, 12), as_vector(block_pattern(1, 12)));
}

// Once a round is complete, by its twelfth block or by a cache restore, answers
// are ignored until the next poll. They go straight to process_payload, as from
// an agent that does not track its reads.
struct ClosedSweepCase {
    const char* name;
    int filed_before; // answers of sweep 1 filed after its poll
    bool failed;      // the exchange after them failed
    bool restored;    // then a cache restore completed a round
    int block_index;  // where that leaves block_index_
};

void PrintTo(const ClosedSweepCase& c, std::ostream* out) { *out << c.name; }

// Runs each way a sweep can be closed through the same check. The fixture adds a snapshot of
// device state that can be compared before and after a stray answer.
class ClosedSweep : public KpxDeviceTest, public ::testing::WithParamInterface<ClosedSweepCase> {
protected:
    // The record and the members on either side of it, and what the sweep keeps.
    auto state() const {
        // make_tuple copies the values, so a snapshot keeps the old state while the device goes on
        // changing.
        return std::make_tuple(record(), device_->block_index_, kpx_->sweep_blocks_,
                               kpx_->b_mode_, device_->data_ready_, device_->last_update_,
                               device_->round_status_, device_->report_pending_,
                               device_->read_outstanding(), device_->read_start(),
                               device_->read_count(), device_->modbus_error_);
    }
};

// Brings the device to a completed round, sends it two stray answers that must change nothing,
// then polls again to show that the closed state ends there.
TEST_P(ClosedSweep, AnswersAreIgnoredUntilTheNextPoll) {
    const ClosedSweepCase& c = GetParam();
    device_->RefreshStatus();
    for (int block = 1; block <= c.filed_before; ++block) answer(1, static_cast<std::uint8_t>(block));
    if (c.failed) capture_stdout([&] { device_->on_error(); });
    if (c.restored) {
        // A cached record is a string of exactly the size of the data struct. Its filler byte
        // differs from the stray payload, so a wrongly filed answer would show in the record.
        const std::string cached(sizeof(kpx7040_r4_Data_t), '\x5C');
        capture_stdout([&] { ASSERT_TRUE(device_->LoadFromCache(cached)); });
    }
    // Each case has published once by now: the full sweep through its twelfth answer, the others
    // through the restore.
    ASSERT_EQ(agent_.published.size(), 1u);
    // A restore leaves the index where the sweep stood, so the index alone cannot tell a closed
    // sweep from an open one: 6 is also a valid position in the middle of a sweep.
    ASSERT_EQ(device_->block_index_, c.block_index);

    const std::size_t events = agent_.events.size();
    const std::size_t reads = agent_.reads.size();
    // Two strays are sent because the first might be ignored and yet reopen the sweep for the
    // second.
    for (int stray = 1; stray <= 2; ++stray) {
        // The payload is made for the block the index points at, under sweep number 9, which no
        // filed answer used. It is filled before the snapshot, so only process_payload() can cause
        // a difference.
        fill_payload(9, static_cast<std::uint8_t>(c.block_index));
        const auto before = state();
        int result = -1;
        const std::string printed = capture_stdout(
            [&] { result = device_->process_payload(SPModbus::TAB_HOLDING_REGISTERS, 70); });
        EXPECT_EQ(result, 0) << "answer " << stray;
        EXPECT_TRUE(state() == before) << "answer " << stray << " changed the device";
        EXPECT_EQ(printed, "");
    }
    EXPECT_EQ(agent_.events.size(), events) << "nothing published, stored or checked";
    EXPECT_EQ(agent_.reads.size(), reads);
    EXPECT_EQ(agent_.published.size(), 1u);
    // Completing the round stored the record once, and the strays must not store it again.
    EXPECT_EQ(agent_.stored.size(), 1u);

    // The next poll opens a sweep, and its own twelve blocks complete the next round.
    capture_stdout([&] { run_sweep(2); });
    ASSERT_EQ(agent_.published.size(), 2u);
    for (int block = 1; block <= kKpxBlockCount; ++block)
        EXPECT_EQ(block_of(agent_.published[1].bytes, block),
                  as_vector(block_pattern(2, static_cast<std::uint8_t>(block))));
}

// The index ends one past the number of answers filed, so 5 gives 6 and 7 gives 8. After all
// twelve it stays at 12, the same value that eleven answers leave.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClosedSweep,
    ::testing::Values(ClosedSweepCase{"round_complete", 12, false, false, 12},
                      ClosedSweepCase{"restored_mid_sweep", 5, false, true, 6},
                      ClosedSweepCase{"restored_before_block_twelve", 11, false, true, 12},
                      ClosedSweepCase{"restored_after_failure", 7, true, true, 8}),
    [](const auto& info) { return std::string(info.param.name); });

// The return value 1 says that a read was issued, not that the agent accepted it. With submission
// failing, the sweep still opens, and an answer is still filed and moves the index to 2.
TEST_F(Sweep, ReadThatCannotBeSentStillReportsIssued) {
    agent_.submit_result = -1;
    EXPECT_EQ(device_->RefreshStatus(), 1);
    EXPECT_EQ(answer(1, 1), 1);
    EXPECT_EQ(device_->block_index_, 2);
}

// An answer with no poll before it has nowhere to go.
class StrayAnswer : public KpxDeviceTest, public ::testing::WithParamInterface<int> {};

// With the index outside 1 to 12 there is no block to file into, so it must be checked before it
// is used for an offset. It must also come back unchanged: adding one to INT_MAX would overflow.
TEST_P(StrayAnswer, IsIgnored) {
    device_->block_index_ = GetParam();
    const RecordBytes before = record();
    EXPECT_EQ(answer(1, 1), 0);
    EXPECT_EQ(record(), before);
    EXPECT_EQ(device_->block_index_, GetParam());
    EXPECT_TRUE(agent_.reads.empty());
    EXPECT_TRUE(agent_.events.empty());
    EXPECT_FALSE(device_->data_ready_);
}

// 0 and 13 are the nearest values outside the range; the int limits catch arithmetic done on the
// index before the check.
INSTANTIATE_TEST_SUITE_P(OutsideOneToTwelve, StrayAnswer,
                         ::testing::Values(0, -1, 13, 40, INT_MAX, INT_MIN), number_case_name);

// Here the index is left as the constructor set it, so a fresh device must start with no sweep
// open. Its record is all zeros, which the scans for untouched bytes above rely on.
TEST_F(Sweep, NewDeviceIgnoresAnAnswer) {
    EXPECT_EQ(answer(1, 1), 0);
    EXPECT_EQ(record(), RecordBytes{});
    EXPECT_TRUE(agent_.reads.empty());
}

} // namespace
