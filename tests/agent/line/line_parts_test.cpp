// The line's small parts: failure words, backoff, the answer wait, the kind of port.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <modbus.h>

#include "line/answer_timer.h"
#include "line/exchange_failure.h"
#include "line/poll_backoff.h"
#include "line/port_kind.h"

namespace site {
namespace {

// One int carries both errno values and libmodbus's own codes, which start at a high base of their
// own and so do not collide with errno.
struct FailureCase {
    int code;
    FailureKind kind;
    // Only the start of the reason: "bad answer (" leaves the words after the bracket open.
    const char* reason;
};

TEST(ExchangeFailureTest, LibmodbusCodesBecomeKindsAndWords) {
    const FailureCase cases[] = {
        {ETIMEDOUT, FailureKind::Timeout, "timeout"},
        {EMBBADCRC, FailureKind::Crc, "CRC error"},
        {EMBXILFUN, FailureKind::Exception, "exception 0x01 (illegal function)"},
        {EMBXILADD, FailureKind::Exception, "exception 0x02 (illegal data address)"},
        {EMBXSBUSY, FailureKind::Exception, "exception 0x06 (server device busy)"},
        {EMBXGTAR, FailureKind::Exception, "exception 0x0B (gateway target failed to respond)"},
        {EIO, FailureKind::PortLost, "port lost (Input/output error)"},
        {ECONNRESET, FailureKind::PortLost, "port lost (Connection reset by peer)"},
        {EMBBADSLAVE, FailureKind::Other, "bad answer ("},
        {EMBBADDATA, FailureKind::Other, "bad answer ("},
        {kAnswerEcho, FailureKind::Other, "the line hands back what it sends: set \"echo\": true"},
    };
    for (const FailureCase& expected : cases) {
        const ExchangeFailure failure = classify_failure(expected.code);
        EXPECT_EQ(failure.code, expected.code);
        EXPECT_EQ(failure.kind, expected.kind) << expected.reason;
        // Searching backwards from position 0 can match at the start only, so this is a prefix
        // test.
        EXPECT_EQ(failure.reason.rfind(expected.reason, 0), 0u) << failure.reason;
    }
}

// Both calls return whether the interval changed, not whether the poll went well. From 1000 the
// steps are 2000, 4000, then 8000 cut to the cap of 5000.
TEST(PollBackoffTest, DoublesUpToTheCapAndRestoresOnTheFirstRound) {
    PollBackoff backoff(1000, 5000);
    EXPECT_FALSE(backoff.succeeded()) << "nothing to restore yet";
    const long expected[] = {2000, 4000, 5000};
    for (long interval : expected) {
        EXPECT_TRUE(backoff.failed());
        EXPECT_EQ(backoff.interval_ms(), interval);
    }
    // The fourth failure changes no interval but is still counted, hence 4 in a row below.
    EXPECT_FALSE(backoff.failed()) << "at the cap it stays";
    EXPECT_EQ(backoff.interval_ms(), 5000);
    EXPECT_EQ(backoff.failures_in_row(), 4u);
    // One success goes straight back to 1000 rather than halving step by step, and clears the
    // count.
    EXPECT_TRUE(backoff.succeeded());
    EXPECT_EQ(backoff.interval_ms(), 1000);
    EXPECT_EQ(backoff.failures_in_row(), 0u);
}

// Base and cap are both one day in milliseconds. The failure widens nothing, so the success after
// it has nothing to restore and returns false as well.
TEST(PollBackoffTest, AnIntervalAtTheCapNeverGrowsOrOverflows) {
    PollBackoff backoff(86400000, 86400000);
    EXPECT_FALSE(backoff.failed());
    EXPECT_EQ(backoff.interval_ms(), 86400000);
    EXPECT_FALSE(backoff.succeeded());
}

// The wait is the wire time plus what the samples say, at least wire time plus 20 ms (93750 +
// 20000 = 113750) and at most the cap. Each timeout doubles it: 113750 becomes 227500, and a
// second would make 455000, which a cap of 300000 cuts. The cap wins even when it is shorter than
// the wire time.
TEST(AnswerTimerTest, WaitsAfterTheUnitsAnswerTimesBetweenWireTimeAndCap) {
    using us = AnswerTimer::Micros;
    // 900 bit times: 900 / 9600 s = 93.75 ms.
    const us wire{93750}; // 35 registers at 9600 Bd
    const struct {
        const char* name;
        us cap;
        bool adaptive;
        long long beyond_wire_us; // every sample: wire time plus this
        int samples;
        int timeouts; // after the samples
        // The bounds are equal where the wait is exact. The slow unit gets 243750 to 250000: its
        // own time, 93750 + 150000, and a little room for the deviation still left after 20 equal
        // samples.
        long long low_us, high_us; // the wait is within
    } cases[] = {
        {"unanswered: the cap", us{500000}, true, 0, 0, 0, 500000, 500000},
        {"fixed: always the cap", us{500000}, false, 1000, 20, 0, 500000, 500000},
        {"prompt unit: the floor", us{500000}, true, 1000, 20, 0, 113750, 113750},
        {"slow unit: its own time", us{500000}, true, 150000, 20, 0, 243750, 250000},
        {"after a timeout: twice the wait", us{500000}, true, 1000, 20, 1, 227500, 227500},
        {"after two timeouts: at the cap", us{300000}, true, 1000, 20, 2, 300000, 300000},
        {"cap below the floor: the cap", us{25000}, true, 0, 20, 0, 25000, 25000},
    };
    for (const auto& c : cases) {
        AnswerTimer timer(c.cap, c.adaptive);
        // The wire time is passed beside the measured time, so that the timer can tell the unit's
        // own delay from the transfer.
        for (int i = 0; i < c.samples; ++i) timer.sample(wire + us{c.beyond_wire_us}, wire);
        for (int i = 0; i < c.timeouts; ++i) timer.timed_out();
        const us wait = timer.wait(wire);
        EXPECT_GE(wait.count(), c.low_us) << c.name;
        EXPECT_LE(wait.count(), c.high_us) << c.name;
    }
}

TEST(AnswerTimerTest, OneSlowAnswerWidensTheWaitAndSteadyAnswersNarrowItAgain) {
    using us = AnswerTimer::Micros;
    const us wire{93750};
    AnswerTimer timer(us{500000}, true);
    for (int i = 0; i < 10; ++i) timer.sample(wire + us{1000}, wire);
    const us steady = timer.wait(wire);
    timer.sample(wire + us{200000}, wire);
    // With steady at 113750 the wait must pass 263750 after a single answer of 293750: the spread
    // has to count, as a slowly moving average would lag behind.
    EXPECT_GT(timer.wait(wire), steady + us{150000}) << "the deviation counts four times";
    for (int i = 0; i < 30; ++i) timer.sample(wire + us{1000}, wire);
    // Exact equality can be asked for because what remains of the deviation disappears under the
    // 20 ms floor.
    EXPECT_EQ(timer.wait(wire), steady);
}

// A timeout gives no answer time to learn from, so the doubled wait has to stand until a real
// answer is measured.
TEST(AnswerTimerTest, ABackedOffWaitLastsUntilTheNextSample) {
    using us = AnswerTimer::Micros;
    const us wire{93750};
    AnswerTimer timer(us{500000}, true);
    for (int i = 0; i < 10; ++i) timer.sample(wire + us{1000}, wire);
    const us floor = timer.wait(wire);
    timer.timed_out();
    EXPECT_EQ(timer.wait(wire), 2 * floor) << "the next read, not only a retry, waits longer";
    EXPECT_EQ(timer.wait(wire), 2 * floor) << "asking does not end the back-off";
    timer.timed_out();
    timer.timed_out();
    // Three timeouts by now: 8 * 113750 = 910000, cut to the cap.
    EXPECT_EQ(timer.wait(wire), us{500000});
    timer.sample(wire + us{1000}, wire);
    // One sample ends the whole back-off at once, however many timeouts built it up.
    EXPECT_EQ(timer.wait(wire), floor);
}

// The check takes a descriptor or a path, and both forms must agree. What cannot be examined, a
// missing path or descriptor -1, counts as no pseudo-terminal rather than as an error.
TEST(PortKindTest, APseudoTerminalIsToldFromOtherFiles) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    // The slave side can be opened only after this unlock.
    ASSERT_EQ(unlockpt(master), 0);
    // Copied at once, since ptsname returns a static buffer that a later call may overwrite.
    const std::string slave_path = ptsname(master);
    const int slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    EXPECT_TRUE(is_pseudo_terminal(slave)) << slave_path;
    EXPECT_TRUE(is_pseudo_terminal(slave_path));
    EXPECT_TRUE(is_pseudo_terminal(master)) << "the master end";

    // A writable array, not a literal: mkstemp puts the name it chose in place of the X's. The
    // link's name is built from the result and so is unique too.
    char file[] = "/tmp/port_kind_XXXXXX";
    const int regular = mkstemp(file);
    ASSERT_GE(regular, 0);
    const std::string link = std::string(file) + ".link";
    ASSERT_EQ(symlink(slave_path.c_str(), link.c_str()), 0);
    EXPECT_TRUE(is_pseudo_terminal(link)) << "a link is followed, as unit-sim's";
    EXPECT_FALSE(is_pseudo_terminal(regular));
    EXPECT_FALSE(is_pseudo_terminal(std::string(file)));
    EXPECT_FALSE(is_pseudo_terminal(std::string("/dev/null"))) << "a character device, not a pty";
    EXPECT_FALSE(is_pseudo_terminal(std::string("/no/such/port")));
    EXPECT_FALSE(is_pseudo_terminal(-1));
    unlink(link.c_str());
    unlink(file);
    close(regular);
    close(slave);
    // The master is closed last, as the slave's path exists only while the pair does.
    close(master);
}

// Only Auto looks at the kind of port. Held and Off give the same result on either kind, so a
// pseudo-terminal can be made to hold the check, as a paced simulator needs.
TEST(PortKindTest, AutoHoldsTheCheckOnASerialPortOnlyAndTrueOrFalseForceIt) {
    const struct {
        AnswerTimeCheck setting;
        bool pseudo_terminal;
        bool held;
        const char* says; // in the line's log at start
    } cases[] = {
        {AnswerTimeCheck::Auto, true, false, "pseudo-terminal"},
        {AnswerTimeCheck::Auto, false, true, "serial port"},
        {AnswerTimeCheck::Held, true, true, "\"answer_time_check\": true"},
        {AnswerTimeCheck::Held, false, true, "\"answer_time_check\": true"},
        {AnswerTimeCheck::Off, true, false, "\"answer_time_check\": false"},
        {AnswerTimeCheck::Off, false, false, "\"answer_time_check\": false"},
    };
    for (const auto& c : cases) {
        const AnswerTimeCheckChoice choice = choose_answer_time_check(c.setting, c.pseudo_terminal);
        EXPECT_EQ(choice.held, c.held) << c.says << " " << c.pseudo_terminal;
        EXPECT_NE(choice.why.find(c.says), std::string::npos) << choice.why;
        // The reason must open with the decision itself, "held" or "off", so that the log line
        // cannot contradict the flag.
        EXPECT_EQ(choice.why.rfind(c.held ? "held" : "off", 0), 0u) << choice.why;
    }
}

} // namespace
} // namespace site
