// Finding answer frames among the bytes a real line hands back: noise ahead,
// frames in pieces, frames back to back, and never a frame that is not one.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "line/frame_finder.h"
#include "line/rtu_frame.h"

namespace site {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Outcome = FrameSearch::Outcome;

// The CRC is taken before anything is appended, so it covers address through data only, and it
// goes out low byte first, as Modbus RTU has it.
Bytes with_crc(Bytes frame) {
    const std::uint16_t crc = rtu_crc(frame.data(), static_cast<int>(frame.size()));
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The data ends in 0x01 0x03, the pair that also opens the frame, so a search going on inside it
// meets a false start.
const Bytes kAnswer = with_crc({0x01, 0x03, 0x04, 0x12, 0x34, 0x01, 0x03});   // 2 registers
const Bytes kOther = with_crc({0x02, 0x03, 0x02, 0xAB, 0xCD});               // unit 2's
const Bytes kException = with_crc({0x01, 0x83, 0x06});
// The third byte is the high half of start address 0x0100; taken for an answer's byte count it
// says 1, which is no whole number of 16-bit registers.
const Bytes kRequest = with_crc({0x01, 0x03, 0x01, 0x00, 0x00, 0x02});       // its request

// Only the CRC's high byte changes (0xFF would wrap to 0x00, still a difference), so the shape
// stays right and the checksum alone can refuse the frame.
Bytes crc_off_by_one(Bytes frame) {
    ++frame.back();
    return frame;
}

TEST(FrameFinderTest, FindsTheFrameByItsShapeAndDropsOnlyWhatCannotStartOne) {
    const struct {
        const char* name;
        Bytes bytes;
        bool ended;
        Outcome outcome;
        // In the None cases this is the whole input: nothing is kept for later.
        std::size_t skipped;
        // For Partial this counts what has come, not what the head promises: 0x01 0x03 0x10
        // promises 3 + 16 + 2 = 21 bytes, yet 12 are expected.
        std::size_t length;
        // Set for a garbled frame of the awaited unit, and still set when a good frame is found
        // behind it.
        bool bad_crc;
    } cases[] = {
        {"a frame alone", kAnswer, false, Outcome::Frame, 0, 9, false},
        {"0x00 and 0xFF ahead", Bytes{0x00, 0xFF, 0xFF} + kAnswer, false, Outcome::Frame, 3, 9, false},
        {"a broken frame's tail ahead", Bytes{0x34, 0x9A, 0x7E} + kAnswer, false, Outcome::Frame, 3, 9,
         false},
        {"a broken frame's head ahead waits for it to end", Bytes{0x01, 0x03, 0x10} + kAnswer, false,
         Outcome::Partial, 0, 12, false},
        {"which, once nothing more comes, was noise", Bytes{0x01, 0x03, 0x10} + kAnswer, true,
         Outcome::Frame, 3, 9, false},
        {"the CRC off by one", crc_off_by_one(kAnswer), true, Outcome::None, 9, 0, true},
        {"the CRC off by one, then the frame again", crc_off_by_one(kAnswer) + kAnswer, false,
         Outcome::Frame, 9, 9, true},
        {"two frames back to back: the first", kAnswer + kOther, false, Outcome::Frame, 0, 9, false},
        {"another unit's frame is found too", kOther, false, Outcome::Frame, 0, 7, false},
        {"another unit's garbled frame is not the awaited one's", crc_off_by_one(kOther), true,
         Outcome::None, 7, 0, false},
        {"an exception", Bytes{0xFF} + kException, false, Outcome::Frame, 1, 5, false},
        {"our request handed back is no answer", kRequest, true, Outcome::None, 8, 0, false},
        {"our request handed back, then the answer", kRequest + kAnswer, false, Outcome::Frame, 8, 9,
         false},
        {"an odd byte count", with_crc({0x01, 0x03, 0x03, 0x00, 0x01, 0x02}), true, Outcome::None, 8, 0,
         false},
        {"address 0 never answers", with_crc({0x00, 0x03, 0x02, 0x00, 0x01}), true, Outcome::None, 7, 0,
         false},
        {"nothing yet", Bytes{}, false, Outcome::None, 0, 0, false},
        {"only noise", Bytes{0x00, 0xFF, 0xF8}, false, Outcome::None, 3, 0, false},
    };
    for (const auto& c : cases) {
        // Unit 1 is the awaited one; the cases with unit 2 show that this bears on bad_crc, not on
        // whether a frame is found.
        const FrameSearch found = find_frame(c.bytes.data(), c.bytes.size(), c.ended, 1);
        EXPECT_EQ(found.outcome, c.outcome) << c.name;
        EXPECT_EQ(found.skipped, c.skipped) << c.name;
        EXPECT_EQ(found.length, c.length) << c.name;
        EXPECT_EQ(found.bad_crc, c.bad_crc) << c.name;
    }
}

// Split anywhere, a frame is never taken before it is whole, and never lost.
TEST(FrameFinderTest, AFrameSplitAtEveryByteIsWaitedForThenFound) {
    for (const Bytes& whole : {kAnswer, kException, Bytes{0x00, 0xFF} + kAnswer}) {
        // The last byte tells the 9-byte answer from the 5-byte exception, so the two must differ
        // there. With two bytes of noise: 11 - 9 = 2.
        const std::size_t noise = whole.size() - (whole.back() == kAnswer.back() ? 9 : 5);
        for (std::size_t cut = 1; cut < whole.size(); ++cut) {
            const FrameSearch part = find_frame(whole.data(), cut, false, 1);
            // Without noise this branch is never taken, as cut starts at 1: a lone address byte
            // must already give Partial.
            if (cut <= noise) {
                EXPECT_EQ(part.outcome, Outcome::None) << "noise only, cut at " << cut;
            } else {
                EXPECT_EQ(part.outcome, Outcome::Partial) << "cut at " << cut;
                EXPECT_EQ(part.skipped, noise) << "cut at " << cut;
            }
        }
        // The input is still not ended here: a whole frame is taken at once, without waiting for
        // silence.
        const FrameSearch found = find_frame(whole.data(), whole.size(), false, 1);
        EXPECT_EQ(found.outcome, Outcome::Frame);
        EXPECT_EQ(found.skipped, noise);
    }
}

} // namespace
} // namespace site
