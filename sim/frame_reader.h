// Splits the byte stream from the master into RTU request frames. A frame ends at a
// silence on the line, or as soon as it holds a complete fixed-length request
// (functions 1 to 6 are 8 bytes), so the usual reads need not wait for the gap.
// It reads nothing itself: the simulator's loop feeds it what came in and when.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace unit_sim {

class FrameReader {
public:
    using Clock = std::chrono::steady_clock;

    explicit FrameReader(std::chrono::microseconds silence);

    // Bytes that came in at `now`.
    void add(const std::uint8_t* bytes, std::size_t count, Clock::time_point now);

    // The next whole frame by `now`, if there is one.
    bool take(std::vector<std::uint8_t>& frame, Clock::time_point now);

    // The silence that ends a frame, from now on (the port's speed may change).
    void set_silence(std::chrono::microseconds silence) { silence_ = silence; }

    // When the bytes held will end as a frame by silence; none while nothing is held.
    std::optional<Clock::time_point> silence_ends() const;

private:
    std::chrono::microseconds silence_;
    std::vector<std::uint8_t> pending_; // bytes read but not yet framed
    Clock::time_point last_byte_{};
};

} // namespace unit_sim
