#include "frame_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace unit_sim {

namespace {
constexpr std::size_t kFixedRequestBytes = 8;
constexpr std::size_t kMaxFrameBytes = 256; // the RTU limit
constexpr int kStopCheckMs = 100;

bool is_fixed_length(std::uint8_t function) { return function >= 1 && function <= 6; }

// Poll with a timeout in microseconds; ppoll keeps sub-millisecond silences.
int wait_readable(int fd, std::chrono::microseconds timeout) {
    pollfd watch{fd, POLLIN, 0};
    const timespec limit{static_cast<time_t>(timeout.count() / 1000000),
                         static_cast<long>(timeout.count() % 1000000) * 1000};
    return ppoll(&watch, 1, &limit, nullptr);
}
} // namespace

FrameReader::FrameReader(int fd, std::chrono::microseconds silence)
    : fd_(fd), silence_(silence) {}

bool FrameReader::read_available() {
    std::uint8_t buffer[kMaxFrameBytes];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    pending_.insert(pending_.end(), buffer, buffer + n);
    return true;
}

bool FrameReader::next(std::vector<std::uint8_t>& frame,
                       const volatile std::sig_atomic_t& stop) {
    while (pending_.empty()) {
        if (stop) return false;
        const int ready = wait_readable(fd_, std::chrono::milliseconds(kStopCheckMs));
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0 && !read_available()) return false;
    }
    for (;;) {
        if (pending_.size() >= 2 && is_fixed_length(pending_[1]) &&
            pending_.size() >= kFixedRequestBytes) {
            frame.assign(pending_.begin(), pending_.begin() + kFixedRequestBytes);
            pending_.erase(pending_.begin(), pending_.begin() + kFixedRequestBytes);
            return true;
        }
        if (stop) return false;
        const int ready = wait_readable(fd_, silence_);
        if (ready < 0 && errno != EINTR) return false;
        if (ready == 0 || pending_.size() >= kMaxFrameBytes) {
            const std::size_t used = std::min(pending_.size(), kMaxFrameBytes);
            frame.assign(pending_.begin(), pending_.begin() + used);
            pending_.erase(pending_.begin(), pending_.begin() + used);
            return true;
        }
        if (ready > 0 && !read_available()) return false;
    }
}

} // namespace unit_sim
