// The probe's progress on standard error while it scans. On a terminal: one
// status line rewritten in place, and a line of its own for each unit found.
// Redirected: a line for each unit found (an address that answers for the first
// time) and at most one more every 10 s. Either way a line at its end says what
// was tried and what was found.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "probe/line_scan.h"

namespace site {

class ScanProgress : public ScanListener {
public:
    using Clock = std::chrono::steady_clock;

    // Where the lines go.
    struct Sink {
        virtual ~Sink() = default;
        virtual void line(const std::string& text) = 0;   // a line of its own
        virtual void status(const std::string& text) = 0; // the line in place; empty: cleared
    };

    static constexpr std::chrono::seconds kLineEvery{10};
    static constexpr std::chrono::milliseconds kStatusEvery{100};

    ScanProgress(Sink& sink, bool terminal, Clock::time_point start = Clock::now());

    void tried(const ScanResult& result, const SerialSetting& setting) override {
        tried(result, setting, Clock::now());
    }
    // As above, at the time `now`.
    void tried(const ScanResult& result, const SerialSetting& setting, Clock::time_point now);
    // What the scan tries, for the line at its end: "9600 Bd, 8N1 8E1, addresses 1-247".
    void describe(const std::string& tried);
    // A line of its own from elsewhere (a signal's), not overwritten by the status.
    void note(const std::string& text);
    void finish(const ScanResult& result) override;

private:
    // A line of its own, under the status line if one is shown.
    void show_line(const std::string& text);
    // A progress line: its time starts the wait for the next.
    void line(const std::string& text, Clock::time_point now);

    std::mutex mutex_;
    Sink& sink_;
    const bool terminal_;
    Clock::time_point last_line_;
    Clock::time_point last_status_{};
    std::string tried_;
    std::string status_; // shown in place now; empty: none
    std::size_t answers_ = 0;
    std::vector<int> addresses_; // that answered
    bool finished_ = false;
};

// "probe: 37 of 494 tried; found: address 1 at 9600 8N1, ..."
std::string scan_progress_text(const ScanResult& result);
// The line at the end: "probe: 494 of 494 tried (9600 Bd, 8N1 8E1, addresses
// 1-247); found: none", with ", stopped" after the tries if a stop cut it short.
std::string scan_end_text(const ScanResult& result, const std::string& tried);

// Lines through the log, the status with a carriage return and a clear to the end
// of the line, cut to the terminal's width so that it never wraps.
class StderrProgress : public ScanProgress::Sink {
public:
    void line(const std::string& text) override;
    void status(const std::string& text) override;
};

bool stderr_is_terminal();

} // namespace site
