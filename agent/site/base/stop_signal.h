// Asks the line threads to stop: set once by the main thread on SIGINT/SIGTERM;
// waits in the threads end early when it is set.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace site {

class StopSignal {
public:
    void request();
    bool requested() const;
    // Waits until `deadline`; true if a stop was requested meanwhile.
    bool wait_until(std::chrono::steady_clock::time_point deadline);
    bool wait_for(std::chrono::milliseconds duration) {
        return wait_until(std::chrono::steady_clock::now() + duration);
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool requested_ = false;
};

} // namespace site
