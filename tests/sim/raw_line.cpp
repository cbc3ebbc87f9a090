/*
 * Exchanges raw bytes over terminals, with every wait bounded by a deadline. RawLine opens a port
 * by name and gathers what arrives in pending_, from which next() cuts whole answers by the length
 * answer_length() reads in their first bytes. RawPeer creates a pseudo-terminal and plays its
 * master side. If setup fails, both leave fd_ at -1, which is_open() reports.
 */
#include "raw_line.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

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
    // Raw mode turns off echo, line editing and character translation, which would otherwise alter
    // binary frames.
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
        // A length of 0 means too few bytes to tell. Buffered bytes are tried before the deadline,
        // so an answer already waiting is returned even with a timeout of 0.
        const std::size_t length = answer_length(pending_);
        if (length != 0 && pending_.size() >= length) {
            TimedAnswer answer{{pending_.begin(), pending_.begin() + static_cast<long>(length)},
                               std::chrono::steady_clock::now()};
            // Bytes of a following answer stay for the next call: with 80 pending and a 75-byte
            // answer, 5 remain.
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(length));
            return answer;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd watch{fd_, POLLIN, 0};
        // A timeout or an interrupted poll only goes round again; the deadline check decides when
        // to give up.
        if (poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;
        std::uint8_t buffer[256];
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n > 0) pending_.insert(pending_.end(), buffer, buffer + n);
    }
}

RawPeer::RawPeer() {
    fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return;
    const char* name = grantpt(fd_) == 0 && unlockpt(fd_) == 0 ? ptsname(fd_) : nullptr;
    if (name != nullptr) {
        path_ = name;
        keep_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    // keep_ is still -1 if the terminal got no name, so this one check covers every failed step.
    if (keep_ < 0) {
        close(fd_);
        fd_ = -1;
    }
}

RawPeer::~RawPeer() {
    if (keep_ >= 0) close(keep_);
    if (fd_ >= 0) close(fd_);
}

std::vector<std::uint8_t> RawPeer::take(std::size_t size, std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> taken;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (taken.size() < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd watch{fd_, POLLIN, 0};
        if (poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;
        std::uint8_t buffer[256];
        // Asks for no more than is missing, so later bytes stay in the terminal for the next
        // take().
        const ssize_t n = read(fd_, buffer, std::min(sizeof buffer, size - taken.size()));
        if (n > 0) taken.insert(taken.end(), buffer, buffer + n);
    }
    return taken;
}

bool RawPeer::write_now(const std::vector<std::uint8_t>& bytes) {
    return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

} // namespace sim_test
