// Where the next answer frame lies in the bytes read off the line. A real line
// hands back noise ahead of a frame (0x00, 0xFF, a broken frame's tail) and, from
// a USB adapter, a frame in pieces with gaps longer than the frame silence, so
// frames are found by their own shape, not by the silences around them:
//   address 1-247, 0x03, byte count 2N (N >= 1), N registers, CRC
//   address 1-247, 0x83, exception code, CRC
// A byte is dropped as noise only when no such frame can start there. A frame of
// any address is found: whose it is, is for the caller to judge.
#pragma once

#include <cstddef>
#include <cstdint>

namespace site {

struct FrameSearch {
    enum class Outcome {
        Frame,   // a whole, valid frame at `skipped`, `length` bytes long
        Partial, // a frame may start at `skipped`, and more bytes are needed to tell
        None,    // no frame can start in these bytes: all `skipped` are noise
    };
    Outcome outcome = Outcome::None;
    std::size_t skipped = 0; // bytes ahead of the frame (or all of them, for None)
    std::size_t length = 0;  // Frame: the frame's length; Partial: the bytes it has so far
    // A whole frame of `awaited` shape (address, function, length) whose CRC did not
    // hold was among the bytes skipped: the answer came, garbled.
    bool bad_crc = false;
};

// `ended`: no more bytes will come, so a frame cut short is noise too.
// `awaited`: the address whose garbled frames set bad_crc (0: any).
FrameSearch find_frame(const std::uint8_t* bytes, std::size_t size, bool ended, int awaited = 0);

// The longest answer frame: 125 registers.
inline constexpr std::size_t kMaxAnswerFrame = 5 + 250;

} // namespace site
