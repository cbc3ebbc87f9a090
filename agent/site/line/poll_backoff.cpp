/*
 * Moves one interval between its base and its cap, and tells the caller whether each step changed
 * it.
 */
#include "line/poll_backoff.h"

#include <algorithm>

namespace site {

PollBackoff::PollBackoff(long interval_ms, long cap_ms)
    : base_ms_(interval_ms), cap_ms_(std::max(cap_ms, interval_ms)), current_ms_(interval_ms) {}

bool PollBackoff::failed() {
    ++failures_in_row_;
    // With base 1000 and cap 5000 the interval goes 2000, 4000, then 5000, since 4000 exceeds
    // 2500.
    const long before = current_ms_;
    // Halving the cap first keeps the doubling clear of overflow.
    current_ms_ = current_ms_ > cap_ms_ / 2 ? cap_ms_ : current_ms_ * 2;
    return current_ms_ != before;
}

bool PollBackoff::succeeded() {
    failures_in_row_ = 0;
    const bool was_backed_off = current_ms_ != base_ms_;
    current_ms_ = base_ms_;
    return was_backed_off;
}

} // namespace site
