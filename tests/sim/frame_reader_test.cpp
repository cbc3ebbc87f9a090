// How the simulator cuts the master's bytes into request frames.
#include <gtest/gtest.h>

#include "frame_reader.h"

namespace sim_test {
namespace {

using unit_sim::FrameReader;
using std::chrono::microseconds;
using Clock = FrameReader::Clock;

// The tests pass every time in themselves, counted from this fixed point, so none of them sleeps
// or depends on the real clock.
const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);
const microseconds kSilence(3645);

// A read request is eight bytes long, so its end is known without waiting. Five bytes give no
// frame; the other eleven complete the first request and the whole of the second, and take() hands
// them out one per call.
TEST(FrameReaderTest, AFixedLengthRequestIsWholeAtItsEighthByte) {
    FrameReader reader(kSilence);
    const std::uint8_t two_reads[] = {1, 3, 1, 0, 0, 35, 0xAA, 0xBB, 2, 3, 2, 0, 0, 35, 0xCC, 0xDD};
    std::vector<std::uint8_t> frame;
    reader.add(two_reads, 5, t0);
    EXPECT_FALSE(reader.take(frame, t0));
    EXPECT_EQ(reader.silence_ends(), t0 + kSilence);
    reader.add(two_reads + 5, sizeof two_reads - 5, t0 + microseconds(100));
    ASSERT_TRUE(reader.take(frame, t0 + microseconds(100))) << "no wait for the silence";
    EXPECT_EQ(frame, std::vector<std::uint8_t>(two_reads, two_reads + 8));
    ASSERT_TRUE(reader.take(frame, t0 + microseconds(100)));
    EXPECT_EQ(frame, std::vector<std::uint8_t>(two_reads + 8, two_reads + 16));
    // With nothing left over, even a long silence yields no empty frame, and no end of silence is
    // pending.
    EXPECT_FALSE(reader.take(frame, t0 + std::chrono::seconds(1)));
    EXPECT_FALSE(reader.silence_ends());
}

TEST(FrameReaderTest, OtherFramesEndAtASilenceAfterTheirLastByte) {
    FrameReader reader(kSilence);
    // Thirteen bytes, nine of which come first: a reader that cut this request at eight, like a
    // read, would split it.
    const std::uint8_t write_multiple[] = {1, 0x10, 1, 0, 0, 2, 4, 0, 1, 0, 2, 0xAA, 0xBB};
    std::vector<std::uint8_t> frame;
    reader.add(write_multiple, 9, t0);
    // The later bytes restart the silence, which now ends at 1000 + 3645 = 4645 microseconds. One
    // microsecond before that the frame must still be held back.
    reader.add(write_multiple + 9, sizeof write_multiple - 9, t0 + microseconds(1000));
    EXPECT_FALSE(reader.take(frame, t0 + microseconds(1000) + kSilence - microseconds(1)));
    EXPECT_EQ(reader.silence_ends(), t0 + microseconds(1000) + kSilence);
    ASSERT_TRUE(reader.take(frame, t0 + microseconds(1000) + kSilence));
    EXPECT_EQ(frame, std::vector<std::uint8_t>(write_multiple, write_multiple + sizeof write_multiple));
}

TEST(FrameReaderTest, AFrameIsCutAtTheRtuLimitOf256Bytes) {
    FrameReader reader(kSilence);
    // 300 bytes exceed the limit, so 256 are cut off at once without a silence. The remaining 44
    // form a frame only when the silence has passed.
    const std::vector<std::uint8_t> noise(300, 0xFF);
    reader.add(noise.data(), noise.size(), t0);
    std::vector<std::uint8_t> frame;
    ASSERT_TRUE(reader.take(frame, t0));
    EXPECT_EQ(frame.size(), 256u);
    EXPECT_FALSE(reader.take(frame, t0)) << "the rest waits for the silence";
    ASSERT_TRUE(reader.take(frame, t0 + kSilence));
    EXPECT_EQ(frame.size(), 44u);
}

} // namespace
} // namespace sim_test
