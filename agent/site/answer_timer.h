// How long the line waits for one unit's answer, after the answer times it has
// shown (TCP's retransmission timer, RFC 6298): the smoothed time an exchange
// takes beyond its wire time, plus four times its mean deviation. Never below the
// exchange's wire time plus a margin, never above the line's response timeout,
// which is also the wait until the unit has answered once.
#pragma once

#include <chrono>

namespace site {

class AnswerTimer {
public:
    using Micros = std::chrono::microseconds;

    // margin: what the wait keeps above the wire time (adapter and scheduling latency).
    static constexpr Micros kMargin{20000};

    AnswerTimer(Micros cap, bool adaptive) : cap_(cap), adaptive_(adaptive) {}

    // The wait for an answer to an exchange of `wire` time on the line; each retry
    // of the same read waits twice as long as the one before, up to the cap.
    Micros wait(Micros wire, int retry = 0) const;
    // An answered exchange that was not a retry (a retried one cannot tell which
    // request its answer belongs to).
    void sample(Micros took, Micros wire);

    bool adaptive() const { return adaptive_; }
    Micros cap() const { return cap_; }

private:
    Micros cap_;
    bool adaptive_;
    bool sampled_ = false;
    Micros smoothed_{0};  // exchange time beyond the wire time
    Micros deviation_{0};
};

} // namespace site
