// How long the line waits for one unit's answer, after the answer times it has
// shown (TCP's retransmission timer, RFC 6298): the smoothed time an exchange
// takes beyond its wire time, plus four times its mean deviation. Never below the
// exchange's wire time plus a margin, never above the line's response timeout,
// which is also the wait until the unit has answered once. A timeout doubles the
// wait, and it stays doubled until an answer gives a fresh sample (RFC 6298, 5.5
// and 5.7): a unit that has just been slow is likely to be slow again.
#pragma once

#include <chrono>

namespace site {

class AnswerTimer {
public:
    using Micros = std::chrono::microseconds;

    // margin: what the wait keeps above the wire time (adapter and scheduling latency).
    static constexpr Micros kMargin{20000};

    AnswerTimer(Micros cap, bool adaptive) : cap_(cap), adaptive_(adaptive) {}

    // The wait for an answer to an exchange of `wire` time on the line.
    Micros wait(Micros wire) const;
    // An answered exchange whose answer can only be its own (the line knew of no
    // other request of the unit that could still be answered); ends a back-off.
    void sample(Micros took, Micros wire);
    // An exchange that had no answer within its wait: the waits after it double.
    void timed_out();

    bool adaptive() const { return adaptive_; }
    Micros cap() const { return cap_; }

private:
    Micros cap_;
    bool adaptive_;
    bool sampled_ = false;
    int doublings_ = 0;
    Micros smoothed_{0};  // exchange time beyond the wire time
    Micros deviation_{0};
};

} // namespace site
