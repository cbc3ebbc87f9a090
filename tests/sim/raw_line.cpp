#include "raw_line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "rtu_codec.h"

namespace sim_test {

RawLine::RawLine(const std::string& port) {
    fd_ = open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return;
    termios tio {};
    if (tcgetattr(fd_, &tio) != 0) {
        close(fd_);
        fd_ = -1;
        return;
    }
    cfmakeraw(&tio);
    cfsetspeed(&tio, B9600);
    tio.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(fd_, TCSANOW, &tio) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

RawLine::~RawLine() {
    if (fd_ >= 0) close(fd_);
}

bool RawLine::send(const std::vector<std::uint8_t>& frame) {
    return !frame.empty() &&
           write(fd_, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
}

std::optional<TimedAnswer> RawLine::next(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::size_t length = answer_length(pending_);
        if (length != 0 && pending_.size() >= length) {
            TimedAnswer answer{{pending_.begin(), pending_.begin() + static_cast<long>(length)},
                               std::chrono::steady_clock::now()};
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(length));
            return answer;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd watch{fd_, POLLIN, 0};
        if (poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;
        std::uint8_t buffer[256];
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n > 0) pending_.insert(pending_.end(), buffer, buffer + n);
    }
}

} // namespace sim_test
