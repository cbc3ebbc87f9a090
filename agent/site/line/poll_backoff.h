// A unit's poll interval: doubled after every poll that completes no round, up to
// a cap, and back to the configured interval on the first round that completes.
#pragma once

namespace site {

class PollBackoff {
public:
    PollBackoff(long interval_ms, long cap_ms);

    long interval_ms() const { return current_ms_; }
    long base_ms() const { return base_ms_; }
    long cap_ms() const { return cap_ms_; }
    unsigned long failures_in_row() const { return failures_in_row_; }

    // A failed poll. True if the interval grew (false once it is at the cap).
    bool failed();
    // A completed round. True if the interval was backed off and is now restored.
    bool succeeded();

private:
    long base_ms_;
    long cap_ms_;
    long current_ms_;
    unsigned long failures_in_row_ = 0;
};

} // namespace site
