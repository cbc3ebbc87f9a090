/*
 * Turns one unit's answer times into its next wait: sample() feeds the smoothed excess over the
 * wire time and its deviation, timed_out() adds doublings, and wait() combines them under the cap.
 */
#include "line/answer_timer.h"

#include <algorithm>

namespace site {

AnswerTimer::Micros AnswerTimer::wait(Micros wire) const {
    if (!adaptive_ || !sampled_) return cap_;
    // With 30 ms of wire and a first answer after 50 ms, smoothed_ is 20 and deviation_ 10, so the
    // wait is 90 ms; one timeout makes it 180.
    Micros base = std::max(wire + smoothed_ + 4 * deviation_, wire + kMargin);
    for (int i = 0; i < doublings_ && base < cap_; ++i) base *= 2;
    return std::min(base, cap_);
}

void AnswerTimer::timed_out() {
    // Past a handful of doublings every wait is the cap already.
    if (doublings_ < 16) ++doublings_;
}

void AnswerTimer::sample(Micros took, Micros wire) {
    doublings_ = 0;
    const Micros beyond = std::max(took - wire, Micros{0});
    if (!sampled_) {
        smoothed_ = beyond;
        deviation_ = beyond / 2;
        sampled_ = true;
        return;
    }
    // Measured against the old mean, so it must come before smoothed_ is updated.
    const Micros error = smoothed_ > beyond ? smoothed_ - beyond : beyond - smoothed_;
    deviation_ = (3 * deviation_ + error) / 4;
    smoothed_ = (7 * smoothed_ + beyond) / 8;
}

} // namespace site
