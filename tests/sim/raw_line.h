// A master that writes request frames to unit-sim's port as they stand and reads
// the answers as they come, each with the time it was whole: unlike libmodbus it
// can have several requests out at once and see the order of the answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim_test {

struct TimedAnswer {
    std::vector<std::uint8_t> bytes;
    std::chrono::steady_clock::time_point at;
};

class RawLine {
public:
    // Opens `port` raw at 9600 8N1.
    explicit RawLine(const std::string& port);
    ~RawLine();
    RawLine(const RawLine&) = delete;
    RawLine& operator=(const RawLine&) = delete;

    bool is_open() const { return fd_ >= 0; }
    bool send(const std::vector<std::uint8_t>& frame);
    // The next whole answer, or none within `timeout`.
    std::optional<TimedAnswer> next(std::chrono::milliseconds timeout);

private:
    int fd_ = -1;
    std::vector<std::uint8_t> pending_;
};

} // namespace sim_test
