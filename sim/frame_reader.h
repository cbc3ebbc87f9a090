// Splits the byte stream from the master into RTU request frames. A frame ends at a
// silence on the line, or as soon as it holds a complete fixed-length request
// (functions 1 to 6 are 8 bytes), so the usual reads need not wait for the gap.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <vector>

namespace unit_sim {

class FrameReader {
public:
    FrameReader(int fd, std::chrono::microseconds silence);

    // Waits for the next frame. Returns false when `stop` is set or the line fails.
    bool next(std::vector<std::uint8_t>& frame, const volatile std::sig_atomic_t& stop);

private:
    bool read_available();

    int fd_;
    std::chrono::microseconds silence_;
    std::vector<std::uint8_t> pending_; // bytes read but not yet framed
};

} // namespace unit_sim
