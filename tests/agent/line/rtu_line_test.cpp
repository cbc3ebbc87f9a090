// The line on a pseudo-terminal with a scripted unit at the other end: what it
// sends and files while a unit's unanswered requests are unknown (after the open,
// after an answer that matches nothing), and what it takes off the line at a stop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "line/exchange_failure.h"
#include "line/rtu_frame.h"
#include "line/rtu_line.h"

namespace site {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr int kAddress = 1;
constexpr long kBaud = 115200;

struct Heard {
    int start = 0;
    int count = 0;
};

// One register value per request: the answer's registers all hold `tag`, so a
// test tells which request an answer was made for.
std::vector<std::uint8_t> answer(int count, std::uint16_t tag) {
    std::vector<std::uint8_t> frame = {kAddress, 0x03, static_cast<std::uint8_t>(2 * count)};
    for (int i = 0; i < count; ++i) {
        frame.push_back(static_cast<std::uint8_t>(tag >> 8));
        frame.push_back(static_cast<std::uint8_t>(tag & 0xFF));
    }
    const std::uint16_t crc = rtu_crc(frame.data(), static_cast<int>(frame.size()));
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

// What the unit sends after the n-th request it hears (0 first): frames, each
// after its delay from the request; the last comes after the wire's time at least.
struct Reply {
    std::vector<std::uint8_t> frame;
    milliseconds after{0};
};
using Script = std::function<std::vector<Reply>(std::size_t n, const Heard& request)>;

// The master side of a pseudo-terminal, answering by a script on its own thread.
class ScriptedUnit {
public:
    explicit ScriptedUnit(Script script) : script_(std::move(script)) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        port_ = ptsname(master_);
        termios tio{};
        tcgetattr(master_, &tio);
        cfmakeraw(&tio);
        tcsetattr(master_, TCSANOW, &tio);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedUnit() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        if (master_ >= 0) close(master_);
    }
    const std::string& port() const { return port_; }
    std::vector<Heard> heard() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return heard_;
    }

private:
    void serve() {
        std::vector<std::uint8_t> pending;
        std::vector<std::pair<Clock::time_point, std::vector<std::uint8_t>>> due;
        while (!done_) {
            pollfd watch{master_, POLLIN, 0};
            if (poll(&watch, 1, 1) > 0 && (watch.revents & POLLIN) != 0) {
                std::uint8_t buffer[64];
                const ssize_t n = read(master_, buffer, sizeof buffer);
                if (n > 0) pending.insert(pending.end(), buffer, buffer + n);
            }
            while (pending.size() >= 8) { // a read request: address, 0x03, start, count, CRC
                const Heard request{(pending[2] << 8) | pending[3], (pending[4] << 8) | pending[5]};
                pending.erase(pending.begin(), pending.begin() + 8);
                std::size_t n = 0;
                {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    n = heard_.size();
                    heard_.push_back(request);
                }
                for (Reply& reply : script_(n, request)) {
                    due.emplace_back(Clock::now() + reply.after, std::move(reply.frame));
                }
            }
            for (auto it = due.begin(); it != due.end();) {
                if (it->first > Clock::now()) {
                    ++it;
                    continue;
                }
                if (write(master_, it->second.data(), it->second.size()) < 0) break;
                it = due.erase(it);
            }
        }
    }

    Script script_;
    int master_ = -1;
    std::string port_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::vector<Heard> heard_;
};

LineConfig line_config(const std::string& port) {
    LineConfig config;
    config.name = "scripted";
    config.port = port;
    config.baud = kBaud;
    config.response_timeout_ms = 100;
    config.byte_timeout_ms = 20;
    config.pause_ms = 0;
    return config;
}

// The unit's own answer to a request: a little after the wire time.
constexpr milliseconds kPrompt{12};

struct Read {
    int code = -1;
    std::uint16_t tag = 0; // of the first register
};

Read read_block(RtuLine& line, milliseconds wait = milliseconds(100)) {
    std::uint8_t bytes[2 * 125] = {};
    const RtuLine::ReadResult result = line.read(kAddress, 0x0100, 35, bytes, wait, Clock::now());
    return {result.code, static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1])};
}

TEST(RtuLineTest, AfterTheOpenTheFirstReadIsProvedAndNothingStaleIsFiled) {
    const struct {
        const char* name;
        // What the unit sends at the first request besides its own answer: answers
        // a process before this one is still owed, before the proof's own.
        std::vector<int> stale_counts;
    } cases[] = {
        {"nothing owed: two short proofs", {}},
        {"an older read of the block's length owed", {35}},
        {"older reads and short reads owed", {35, 2, 35}},
    };
    for (const auto& c : cases) {
        ScriptedUnit unit([&](std::size_t n, const Heard& request) {
            std::vector<Reply> replies;
            if (n == 0) {
                for (const int count : c.stale_counts) replies.push_back({answer(count, 0xDEAD), milliseconds(1)});
            }
            replies.push_back({answer(request.count, static_cast<std::uint16_t>(n + 1)), kPrompt});
            return replies;
        });
        ASSERT_FALSE(unit.port().empty());
        StopSignal stop;
        RtuLine line(line_config(unit.port()), kBaud, stop);
        std::string error;
        ASSERT_TRUE(line.open(error)) << error;

        const Read first = read_block(line);
        EXPECT_EQ(first.code, 0) << c.name;
        EXPECT_EQ(first.tag, 3) << c.name << ": the answer to the third request, the read";
        const auto heard = unit.heard();
        ASSERT_EQ(heard.size(), 3u) << c.name;
        EXPECT_EQ(heard[0].count, 1) << c.name << ": a proof of one register first";
        EXPECT_EQ(heard[0].start, 0x0122) << c.name << ": at the block's last register";
        EXPECT_EQ(heard[1].count, 2) << c.name << ": then one of two";
        EXPECT_EQ(heard[1].start, 0x0121) << c.name;
        EXPECT_EQ(heard[2].count, 35) << c.name;
        // Known now: the next read goes out alone.
        EXPECT_EQ(read_block(line).tag, 4) << c.name;
        EXPECT_EQ(unit.heard().size(), 4u) << c.name;
    }
}

TEST(RtuLineTest, AnAnswerThatMatchesNothingIsNotFiledAndTheNextReadIsProved) {
    // Request 3 (the second read) is answered by a frame of a length nobody
    // asked for, and then by its own answer.
    ScriptedUnit unit([](std::size_t n, const Heard& request) {
        std::vector<Reply> replies;
        if (n == 3) replies.push_back({answer(7, 0xDEAD), milliseconds(1)});
        replies.push_back({answer(request.count, static_cast<std::uint16_t>(n + 1)), kPrompt});
        return replies;
    });
    StopSignal stop;
    RtuLine line(line_config(unit.port()), kBaud, stop);
    std::string error;
    ASSERT_TRUE(line.open(error)) << error;
    ASSERT_EQ(read_block(line).code, 0);
    EXPECT_EQ(read_block(line).code, kAnswerNotForRead);
    const Read again = read_block(line);
    EXPECT_EQ(again.code, 0);
    // The read's own late answer comes while the list is unknown: it may have been
    // an unseen read's, so the read's length is proved again once track is found.
    const auto heard = unit.heard();
    ASSERT_EQ(heard.size(), 7u);
    EXPECT_EQ(heard[4].count, 3) << "the read after a lost track is proved first";
    EXPECT_EQ(heard[5].count, 4) << "and again while it is known";
    EXPECT_EQ(again.tag, 7);
}

TEST(RtuLineTest, AProofAnsweredByAnOlderProofOfItsLengthFilesNothingItShouldNot) {
    const struct {
        const char* name;
        // What the unit still owes the process before, in the order it answers:
        // after the line's first request, and after its second.
        std::vector<int> before_first;
        std::vector<int> before_second;
    } cases[] = {
        // Its answer comes first and is taken for the first proof's; that proof's
        // own then matches nothing, and the second proof finds the list.
        {"a proof of one register", {1}, {}},
        // Its last requests were a proof and a read of the block: the read's answer
        // comes after the first proof's and is taken for nothing.
        {"a proof and a read of the block", {1}, {35}},
    };
    for (const auto& c : cases) {
        // A unit that answers in order: what it owes from before, then each request.
        ScriptedUnit unit([&](std::size_t n, const Heard& request) {
            std::vector<Reply> replies;
            // Past the proof's wire time, so that it can be taken for the proof's answer.
            if (n == 0) {
                for (const int count : c.before_first) replies.push_back({answer(count, 0xDEAD), milliseconds(4)});
                if (!c.before_second.empty()) return replies; // the proof's own after the owed read
            }
            if (n == 1 && !c.before_second.empty()) {
                milliseconds after{0};
                for (const int count : c.before_second) replies.push_back({answer(count, 0xDEAD), after += kPrompt});
                replies.push_back({answer(1, 1), after += kPrompt});
                replies.push_back({answer(request.count, 2), after += kPrompt});
                return replies;
            }
            replies.push_back({answer(request.count, static_cast<std::uint16_t>(n + 1)), kPrompt});
            return replies;
        });
        StopSignal stop;
        RtuLine line(line_config(unit.port()), kBaud, stop);
        std::string error;
        ASSERT_TRUE(line.open(error)) << error;
        const Read first = read_block(line);
        EXPECT_EQ(first.code, 0) << c.name;
        EXPECT_EQ(first.tag, 3) << c.name << ": the read's own answer, not an owed one";
        const auto heard = unit.heard();
        ASSERT_EQ(heard.size(), 3u) << c.name;
        EXPECT_EQ(heard[0].count, 1) << c.name;
        EXPECT_EQ(heard[1].count, 2) << c.name << ": the length the misled proof had is not proof again";
        EXPECT_EQ(heard[2].count, 35) << c.name;
    }
}

TEST(RtuLineTest, AUnitOwedMoreThanTheListHoldsHasNoOlderAnswerFiled) {
    // A unit that stalls and keeps what it hears: it answers nothing until it has
    // heard more requests than the list holds (or a read of the block after that),
    // then everything in order, 1 ms apart, and later requests behind them.
    std::mutex mutex;
    Clock::time_point free_at{};
    bool stalled = true;
    std::vector<std::pair<int, std::uint16_t>> held; // count, tag
    ScriptedUnit unit([&](std::size_t n, const Heard& request) {
        const std::lock_guard<std::mutex> lock(mutex);
        held.emplace_back(request.count, static_cast<std::uint16_t>(n + 1));
        const bool past = n >= UnansweredRequests::kCapacity + 6 ||
                          (n > UnansweredRequests::kCapacity && request.count == 35);
        if (stalled && !past) return std::vector<Reply>{};
        stalled = false;
        std::vector<Reply> replies;
        const auto now = Clock::now();
        for (const auto& answer_of : held) {
            free_at = std::max(free_at, now + kPrompt) + milliseconds(1);
            replies.push_back({answer(answer_of.first, answer_of.second),
                               std::chrono::duration_cast<milliseconds>(free_at - now)});
        }
        held.clear();
        return replies;
    });
    StopSignal stop;
    RtuLine line(line_config(unit.port()), kBaud, stop);
    std::string error;
    ASSERT_TRUE(line.open(error)) << error;
    int filed = 0;
    for (int i = 0; i < 400 && filed < 5; ++i) {
        const Read read = read_block(line, milliseconds(15));
        if (read.code != 0) continue;
        ++filed;
        // The read's own request is the last one of its length the unit heard.
        const auto heard = unit.heard();
        std::size_t own = heard.size();
        while (own > 0 && heard[own - 1].count != 35) --own;
        ASSERT_GT(own, 0u);
        EXPECT_EQ(read.tag, own) << "read " << i << " filed another request's answer";
    }
    EXPECT_EQ(filed, 5) << "the line finds its way again";
    EXPECT_GT(unit.heard().size(), UnansweredRequests::kCapacity);
    EXPECT_EQ(line.take_overflows(), std::vector<int>{kAddress});
    EXPECT_TRUE(line.take_overflows().empty()) << "told once";
}

TEST(RtuLineTest, AReopenMakesTheUnitUnknownAgain) {
    ScriptedUnit unit([](std::size_t n, const Heard& request) {
        return std::vector<Reply>{{answer(request.count, static_cast<std::uint16_t>(n + 1)), kPrompt}};
    });
    StopSignal stop;
    RtuLine line(line_config(unit.port()), kBaud, stop);
    std::string error;
    ASSERT_TRUE(line.open(error)) << error;
    ASSERT_EQ(read_block(line).code, 0);
    line.close();
    ASSERT_TRUE(line.open(error)) << error;
    ASSERT_EQ(read_block(line).code, 0);
    const auto heard = unit.heard();
    ASSERT_EQ(heard.size(), 6u);
    EXPECT_NE(heard[3].count, 35) << "proved again after the reopen";
    EXPECT_NE(heard[4].count, 35) << "twice, as after the first open";
    EXPECT_EQ(heard[5].count, 35);
}

TEST(RtuLineTest, AStopTakesTheAnswersStillOwedOffTheLine) {
    // The read's answer comes 150 ms late: past its 100 ms wait, within the stop's.
    ScriptedUnit unit([](std::size_t n, const Heard& request) {
        return std::vector<Reply>{{answer(request.count, static_cast<std::uint16_t>(n + 1)),
                                   n == 2 ? milliseconds(150) : kPrompt}};
    });
    StopSignal stop;
    RtuLine line(line_config(unit.port()), kBaud, stop);
    std::string error;
    ASSERT_TRUE(line.open(error)) << error;
    EXPECT_EQ(read_block(line).code, ETIMEDOUT);
    stop.request();
    const auto before = Clock::now();
    line.await_owed_answers();
    const auto waited = Clock::now() - before;
    const auto late = line.take_late_answers();
    ASSERT_EQ(late.size(), 1u) << "the late answer was heard before the port closed";
    EXPECT_EQ(late[0].count, 35);
    EXPECT_LT(waited, milliseconds(240)) << "and no longer than the bound";
    // Nothing owed: no wait at all.
    const auto idle = Clock::now();
    line.await_owed_answers();
    EXPECT_LT(Clock::now() - idle, milliseconds(20));
}

} // namespace
} // namespace site
