/*
 * Searches received bytes for the first answer frame by trying each position in turn. shape_at()
 * judges from the header alone whether a frame could start there and how long it would be, and
 * crc_holds() confirms a complete one. The search keeps no state between calls, so the caller
 * passes the unfinished bytes again together with the new ones.
 */
#include "line/frame_finder.h"

#include "line/rtu_frame.h"

namespace site {

namespace {

constexpr std::uint8_t kReadHoldingRegisters = 0x03;
constexpr std::uint8_t kReadException = 0x83;
constexpr int kLastAddress = 247;
constexpr std::size_t kMaxByteCount = 250; // 125 registers

enum class Shape { Whole, Short, Impossible };

// What the bytes from one place on can be: their frame's length, when the header
// is there and allows one.
Shape shape_at(const std::uint8_t* bytes, std::size_t size, std::size_t& length) {
    if (size == 0) return Shape::Short;
    if (bytes[0] == 0 || bytes[0] > kLastAddress) return Shape::Impossible;
    if (size < 2) return Shape::Short;
    if (bytes[1] == kReadException) {
        length = 5;
    } else if (bytes[1] == kReadHoldingRegisters) {
        if (size < 3) return Shape::Short;
        const std::size_t count = bytes[2];
        if (count == 0 || count % 2 != 0 || count > kMaxByteCount) return Shape::Impossible;
        // Three header bytes, the registers and two CRC bytes: a byte count of 4, two registers,
        // gives a frame of 9.
        length = 3 + count + 2;
    } else {
        return Shape::Impossible;
    }
    return size >= length ? Shape::Whole : Shape::Short;
}

bool crc_holds(const std::uint8_t* bytes, std::size_t length) {
    // Low byte first on the wire.
    const std::uint16_t crc = rtu_crc(bytes, static_cast<int>(length - 2));
    return bytes[length - 2] == (crc & 0xFF) && bytes[length - 1] == (crc >> 8);
}

} // namespace

FrameSearch find_frame(const std::uint8_t* bytes, std::size_t size, bool ended, int awaited) {
    FrameSearch search;
    for (std::size_t at = 0; at < size; ++at) {
        std::size_t length = 0;
        const Shape shape = shape_at(bytes + at, size - at, length);
        // The earliest possible start wins, even if a whole frame seems to follow: its missing
        // bytes could still complete it.
        if (shape == Shape::Short && !ended) {
            search.outcome = FrameSearch::Outcome::Partial;
            search.skipped = at;
            search.length = size - at;
            return search;
        }
        if (shape != Shape::Whole) continue;
        if (crc_holds(bytes + at, length)) {
            search.outcome = FrameSearch::Outcome::Frame;
            search.skipped = at;
            search.length = length;
            return search;
        }
        // The search then moves on by one byte, not by the frame's length, since the real frame
        // may begin inside this false one.
        if (awaited == 0 || bytes[at] == awaited) search.bad_crc = true;
    }
    search.outcome = FrameSearch::Outcome::None;
    search.skipped = size;
    return search;
}

} // namespace site
