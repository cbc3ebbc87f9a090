/*
 * Turns the state of a running scan into text and decides when to show it, through a sink that can
 * write whole lines and redraw one status line. Calls may come from the scan and from a signal at
 * once, so mutex_ guards all state and output; show_line and the private line expect it to be held
 * already. After finish, further tries are ignored and no status is drawn, though note still
 * writes its line.
 */
#include "probe/scan_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/agent_log.h"

namespace site {

namespace {

// More units than this are counted, not named, in a progress line.
constexpr std::size_t kUnitsNamed = 8;

std::string status_text(const ScanResult& result, const SerialSetting& setting) {
    return "probe: " + std::to_string(result.tries) + " of " + std::to_string(result.total) +
           " tried (" + setting_text(setting) + "); " +
           std::to_string(result.answers.size()) + " answered";
}

} // namespace

namespace {

// "address 1 at 9600 8N1, address 5 at 9600 8N1"; empty when none answered.
std::string found_text(const ScanResult& result) {
    std::string found;
    for (std::size_t i = 0; i < result.answers.size() && i < kUnitsNamed; ++i) {
        const ScanAnswer& answer = result.answers[i];
        found += (found.empty() ? "" : ", ") + std::string("address ") +
                 std::to_string(answer.address) + " at " + setting_text(answer.setting);
    }
    // Ten answers give eight names followed by " and 2 more".
    if (result.answers.size() > kUnitsNamed) {
        found += " and " + std::to_string(result.answers.size() - kUnitsNamed) + " more";
    }
    return found;
}

const char* first_found_text(const ScanResult& result) {
    return result.first_found ? " (--first: the scan ends here)" : "";
}

} // namespace

std::string scan_progress_text(const ScanResult& result) {
    const std::string found = found_text(result);
    return "probe: " + std::to_string(result.tries) + " of " + std::to_string(result.total) +
           " tried; found: " + (found.empty() ? "none yet" : found) + first_found_text(result);
}

std::string scan_end_text(const ScanResult& result, const std::string& tried) {
    const std::string found = found_text(result);
    return "probe: " + std::to_string(result.tries) + " of " + std::to_string(result.total) +
           " tried" + (tried.empty() ? "" : " (" + tried + ")") +
           (result.stopped ? ", stopped" : "") + "; found: " + (found.empty() ? "none" : found) +
           first_found_text(result);
}

// Counting from `start`, the first periodic line is due kLineEvery after it, not at the first try.
ScanProgress::ScanProgress(Sink& sink, bool terminal, Clock::time_point start)
    : sink_(sink), terminal_(terminal), last_line_(start) {}

void ScanProgress::show_line(const std::string& text) {
    // The status is cleared first and drawn again below the new line, otherwise the text would
    // land on top of it. last_line_ is left alone, so a note does not put off the next progress
    // line.
    if (!status_.empty()) sink_.status("");
    sink_.line(text);
    if (!status_.empty()) sink_.status(status_);
}

void ScanProgress::line(const std::string& text, Clock::time_point now) {
    show_line(text);
    last_line_ = now;
}

void ScanProgress::tried(const ScanResult& result, const SerialSetting& setting,
                         Clock::time_point now) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;
    // A unit found: an address that had not answered at an earlier setting.
    bool found = false;
    // Only the newest answer is looked at, so this relies on being called after each try, with at
    // most one answer added in between.
    if (result.answers.size() != answers_) {
        answers_ = result.answers.size();
        const int address = result.answers.back().address;
        found = std::find(addresses_.begin(), addresses_.end(), address) == addresses_.end();
        if (found) addresses_.push_back(address);
    }
    // A found unit or the first status is drawn at once; otherwise redrawing waits for
    // kStatusEvery, so that fast tries do not flood the terminal.
    const bool redraw =
        terminal_ && (found || status_.empty() || now - last_status_ >= kStatusEvery);
    if (redraw) {
        status_ = status_text(result, setting);
        last_status_ = now;
    }
    // A line for a found unit also restarts the wait: when redirected, a unit found at 3 s moves
    // the next periodic line to 13 s.
    if (found || (!terminal_ && now - last_line_ >= kLineEvery)) {
        line(scan_progress_text(result), now); // draws the status after it
    } else if (redraw) {
        sink_.status(status_);
    }
}

void ScanProgress::describe(const std::string& tried) {
    const std::lock_guard<std::mutex> lock(mutex_);
    tried_ = tried;
}

void ScanProgress::note(const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    show_line(text);
}

void ScanProgress::finish(const ScanResult& result) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;
    finished_ = true;
    if (!status_.empty()) sink_.status("");
    // Emptied before the last line is written, or show_line would draw the status again beneath
    // it.
    status_.clear();
    // A scan that ended before its first try gets no closing line.
    if (result.tries > 0) line(scan_end_text(result, tried_), Clock::now());
}

// The text goes in as an argument, so a percent sign in it is not taken for a format.
void StderrProgress::line(const std::string& text) { log_line("%s", text.c_str()); }

void StderrProgress::status(const std::string& text) {
    std::string shown = text;
    winsize size{};
    // On 80 columns, a text of 80 or more bytes is cut to 79. When the width can't be read, the
    // text is left as it is.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 &&
        shown.size() >= size.ws_col) {
        shown.resize(size.ws_col - 1u); // the cursor stays on the line
    }
    // The carriage return goes back to the first column and the escape sequence clears the rest of
    // an older, longer text. An empty text therefore leaves a blank line.
    std::fprintf(stderr, "\r%s\033[K", shown.c_str());
    std::fflush(stderr);
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

} // namespace site
