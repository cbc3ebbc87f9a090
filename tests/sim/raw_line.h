// A master that writes request frames to unit-sim's port as they stand and reads
// the answers as they come, each with the time it was whole: unlike libmodbus it
// can have several requests out at once and see the order of the answers.
#pragma once

#include <chrono>
#include <cstddef>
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

// The far end of a pseudo-terminal, played byte by byte: the test writes what a
// unit and its adapter would, with the gaps it chooses, to a line that opens path().
class RawPeer {
public:
    RawPeer();
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool is_open() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    // The next `size` bytes the line sends, or fewer if they do not come in time.
    std::vector<std::uint8_t> take(std::size_t size, std::chrono::milliseconds timeout);
    bool write_now(const std::vector<std::uint8_t>& bytes);

private:
    int fd_ = -1;
    int keep_ = -1; // the far side kept open: no hang-up between the line's opens
    std::string path_;
};

} // namespace sim_test
