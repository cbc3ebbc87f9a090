/*
 * Guards one flag with a mutex: request() sets it and wakes all waiters.
 */
#include "base/stop_signal.h"

namespace site {

void StopSignal::request() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        requested_ = true;
    }
    changed_.notify_all();
}

bool StopSignal::requested() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return requested_;
}

bool StopSignal::wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before sleeping too, so an earlier request returns true at once.
    return changed_.wait_until(lock, deadline, [this] { return requested_; });
}

} // namespace site
