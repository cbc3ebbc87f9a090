/*
 * Collects the master's bytes in pending_ and cuts one frame off its front per take(), so a caller
 * repeats take() until it returns false.
 */
#include "frame_reader.h"

#include <algorithm>

namespace unit_sim {

namespace {
constexpr std::size_t kFixedRequestBytes = 8;
constexpr std::size_t kMaxFrameBytes = 256; // the RTU limit

bool is_fixed_length(std::uint8_t function) { return function >= 1 && function <= 6; }
} // namespace

FrameReader::FrameReader(std::chrono::microseconds silence) : silence_(silence) {}

void FrameReader::add(const std::uint8_t* bytes, std::size_t count, Clock::time_point now) {
    // An empty read must not restart the silence.
    if (count == 0) return;
    pending_.insert(pending_.end(), bytes, bytes + count);
    last_byte_ = now;
}

bool FrameReader::take(std::vector<std::uint8_t>& frame, Clock::time_point now) {
    if (pending_.empty()) return false;
    std::size_t used = 0;
    // The second byte is the function. With 20 bytes of function 3 requests held, two calls take 8
    // each and the last 4 wait for more bytes or the silence.
    if (pending_.size() >= kFixedRequestBytes && is_fixed_length(pending_[1])) {
        used = kFixedRequestBytes;
    } else if (pending_.size() >= kMaxFrameBytes || now >= last_byte_ + silence_) {
        used = std::min(pending_.size(), kMaxFrameBytes);
    } else {
        return false;
    }
    frame.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    return true;
}

std::optional<FrameReader::Clock::time_point> FrameReader::silence_ends() const {
    if (pending_.empty()) return std::nullopt;
    return last_byte_ + silence_;
}

} // namespace unit_sim
