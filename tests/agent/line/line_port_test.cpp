// What the line does to its port at open and close, on a pseudo-terminal whose
// other side (the peer, standing for the bus) is the test's. A second descriptor
// of the test's on the port's side holds the terminal open throughout, as another
// program or the next start would meet it, and shows the port's settings.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/stop_signal.h"
#include "config/site_config.h"
#include "line/rtu_line.h"

namespace site {
namespace {

using std::chrono::milliseconds;
using Bytes = std::vector<std::uint8_t>;

class Pty {
public:
    static constexpr int kPeerBuffer = 4095; // the terminal's read buffer, less one

    Pty() {
        peer_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (peer_ < 0 || grantpt(peer_) != 0 || unlockpt(peer_) != 0) return;
        path_ = ptsname(peer_);
        // The port's side keeps a terminal's defaults, echo on, as a serial port has
        // them after boot: the peer's own settings are left alone, since on a
        // pseudo-terminal they would be the port's side's.
        holder_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    ~Pty() {
        if (holder_ >= 0) ::close(holder_);
        if (peer_ >= 0) ::close(peer_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ready() const { return peer_ >= 0 && holder_ >= 0; }
    const std::string& path() const { return path_; }
    int holder() const { return holder_; }

    termios settings() const {
        termios tio {};
        tcgetattr(holder_, &tio);
        return tio;
    }
    void peer_sends(const Bytes& bytes) const {
        ASSERT_EQ(::write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // TIOCGEXCL: 1 while the port is exclusive.
    int exclusive() const {
        int on = -1;
        return ioctl(holder_, TIOCGEXCL, &on) == 0 ? on : -1;
    }
    // Waits, a second at most, until the peer's read buffer takes no more.
    bool peer_buffer_full() const {
        for (int tries = 0; tries < 100; ++tries) {
            int queued = 0;
            if (ioctl(peer_, FIONREAD, &queued) == 0 && queued >= kPeerBuffer) return true;
            std::this_thread::sleep_for(milliseconds(10));
        }
        return false;
    }
    // Everything the peer can read until nothing has come for `quiet`.
    Bytes peer_hears(milliseconds quiet = milliseconds(200)) const {
        Bytes heard;
        pollfd watch{peer_, POLLIN, 0};
        while (poll(&watch, 1, static_cast<int>(quiet.count())) > 0) {
            std::uint8_t buffer[4096];
            const ssize_t n = ::read(peer_, buffer, sizeof buffer);
            if (n <= 0) break;
            heard.insert(heard.end(), buffer, buffer + n);
        }
        return heard;
    }

private:
    int peer_ = -1;
    int holder_ = -1;
    std::string path_;
};

LineConfig line_on(const Pty& pty, long baud = 9600, char parity = 'N', int stop_bits = 1) {
    LineConfig config;
    config.name = "port";
    config.port = pty.path();
    config.baud = baud;
    config.parity = parity;
    config.stop_bits = stop_bits;
    config.response_timeout_ms = 20;
    return config;
}

constexpr tcflag_t kTerminalOwn = ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN;

struct FormatCase {
    long baud;
    speed_t speed;
    char parity;
    int stop_bits;
};

// A pseudo-terminal keeps the speed, the stop bits and odd parity (it forces CS8 and
// clears PARENB), so those are what the cases tell apart.
TEST(LinePortTest, IsRawAtTheLinesFormatOnceOpenAndStaysRawAfterClose) {
    const FormatCase cases[] = {
        {9600, B9600, 'N', 1}, {19200, B19200, 'O', 2}, {115200, B115200, 'E', 1}};
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.baud) + " " + c.parity + " " + std::to_string(c.stop_bits));
        Pty pty;
        ASSERT_TRUE(pty.ready());
        StopSignal stop;
        RtuLine line(line_on(pty, c.baud, c.parity, c.stop_bits), c.baud, stop);
        std::string error;
        ASSERT_TRUE(line.open(error)) << error;

        const termios opened = pty.settings();
        EXPECT_EQ(opened.c_lflag & kTerminalOwn, 0u);
        EXPECT_EQ(opened.c_oflag & OPOST, 0u);
        EXPECT_EQ(opened.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
        EXPECT_EQ(opened.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
        EXPECT_EQ(cfgetospeed(&opened), c.speed);
        EXPECT_EQ(cfgetispeed(&opened), c.speed);
        EXPECT_EQ((opened.c_cflag & CSTOPB) != 0, c.stop_bits == 2);
        EXPECT_EQ((opened.c_cflag & PARODD) != 0, c.parity == 'O');

        line.close();
        // The next open of the port, ours or another's, meets no echo.
        const termios closed = pty.settings();
        EXPECT_EQ(closed.c_lflag & kTerminalOwn, 0u);
        EXPECT_EQ(closed.c_oflag & OPOST, 0u);
        EXPECT_EQ(cfgetospeed(&closed), c.speed);

        // Opened again at the same format: the settings change nothing the pty keeps.
        ASSERT_TRUE(line.open(error)) << error;
        line.close();
    }
}

TEST(LinePortTest, NothingThePeerSendsComesBackWhileOpenOrAfterClose) {
    Pty pty;
    ASSERT_TRUE(pty.ready());
    StopSignal stop;
    RtuLine line(line_on(pty), 9600, stop);
    std::string error;
    ASSERT_TRUE(line.open(error)) << error;
    // A frame, and a terminal's line end and interrupt, which an echo would show.
    const Bytes sent = {0x01, 0x03, 0x02, 0x00, 0x2A, 0x38, 0x5B, '\r', '\n', 0x03};
    pty.peer_sends(sent);
    EXPECT_EQ(pty.peer_hears(), Bytes{});
    line.close();
    pty.peer_sends(sent);
    EXPECT_EQ(pty.peer_hears(), Bytes{});
}

// What holds output on a pseudo-terminal is a peer that does not read: past its
// read buffer (4 KiB) written bytes wait in the terminal's buffer and are delivered
// when it reads, after the writer has closed unless the writer dropped them. Flow
// control (TCOOFF, XOFF) holds nothing there: a non-blocking write is refused.
class HeldOutputTest : public ::testing::Test {
protected:
    static constexpr std::uint8_t kFill = 0xAA;

    void SetUp() override { ASSERT_TRUE(pty_.ready()); }

    // Fills the peer's read buffer from the port's side, so that what the port
    // writes next is held.
    void fill_peer() const {
        const Bytes fill(8192, kFill);
        ASSERT_GT(::write(pty_.holder(), fill.data(), fill.size()), 4096);
        // Until the peer's read buffer is full, what follows could still pass into it.
        ASSERT_TRUE(pty_.peer_buffer_full());
    }
    static long other_than_fill(const Bytes& heard) {
        return std::count_if(heard.begin(), heard.end(), [](std::uint8_t b) { return b != kFill; });
    }

    Pty pty_;
};

TEST_F(HeldOutputTest, ACloseDropsOutputThePeerHasNotTakenYet) {
    // The fixture holds output: a plain descriptor closed without a flush delivers it.
    fill_peer();
    const int plain = ::open(pty_.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(plain, 0);
    termios raw {};
    tcgetattr(plain, &raw);
    cfmakeraw(&raw);
    tcsetattr(plain, TCSANOW, &raw); // or its 0x0A would go out as 0x0D 0x0A
    const Bytes request = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    ASSERT_EQ(::write(plain, request.data(), request.size()), 8);
    ::close(plain);
    ASSERT_EQ(other_than_fill(pty_.peer_hears()), 8);

    fill_peer();
    StopSignal stop;
    RtuLine line(line_on(pty_), 9600, stop);
    std::string error;
    ASSERT_TRUE(line.open(error)) << error;
    std::uint8_t registers[2] = {};
    const RtuLine::ReadResult result = line.read(1, 0, 1, registers, milliseconds(20),
                                                 std::chrono::steady_clock::now());
    ASSERT_GE(result.requests, 1); // sent, and held: nobody answers
    line.close();
    EXPECT_EQ(other_than_fill(pty_.peer_hears()), 0);
}

// A process killed with the port open never flushes: what it left unsent waits
// in the terminal for the peer to read, and the next start must not send it on.
TEST_F(HeldOutputTest, AStartAfterAnUncleanStopSendsNothingTheKilledProcessLeft) {
    fill_peer();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        StopSignal stop;
        RtuLine line(line_on(pty_), 9600, stop);
        std::string error;
        if (line.open(error)) {
            std::uint8_t registers[2] = {};
            line.read(1, 0, 1, registers, milliseconds(20), std::chrono::steady_clock::now());
        }
        kill(getpid(), SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Root opens an exclusive terminal all the same; anyone else would be refused
    // for as long as the pair lives.
    EXPECT_EQ(pty_.exclusive(), 0);

    StopSignal stop;
    RtuLine line(line_on(pty_), 9600, stop);
    std::string error;
    ASSERT_TRUE(line.open(error)) << error;
    EXPECT_EQ(other_than_fill(pty_.peer_hears()), 0);
}

TEST(LinePortTest, HoldsThePortWhileOpenAndOpensAgainAfterClose) {
    Pty pty;
    ASSERT_TRUE(pty.ready());
    StopSignal stop;
    RtuLine first(line_on(pty), 9600, stop);
    RtuLine second(line_on(pty), 9600, stop);
    std::string error;
    ASSERT_TRUE(first.open(error)) << error;
    EXPECT_FALSE(second.open(error));
    EXPECT_NE(error.find("port " + pty.path() + " is in use by another program"), std::string::npos)
        << error;
    EXPECT_EQ(second.open_error_code(), EBUSY);
    first.close();
    ASSERT_TRUE(second.open(error)) << error;
    second.close();
    ASSERT_TRUE(first.open(error)) << error;
    EXPECT_EQ(pty.settings().c_lflag & kTerminalOwn, 0u);
    // The reopened line speaks: its request reaches the peer.
    std::uint8_t registers[2] = {};
    first.read(1, 0, 1, registers, milliseconds(20), std::chrono::steady_clock::now());
    EXPECT_FALSE(pty.peer_hears().empty());
}

} // namespace
} // namespace site
