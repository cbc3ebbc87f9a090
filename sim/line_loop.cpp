/*
 * Works in rounds: send the answers that are due, sleep until input or the nearest deadline, then
 * read what came in and pass whole frames to the units. reader_ and units_ carry unfinished work
 * from one round to the next and name the deadlines. A signal cuts the sleep short and is acted on
 * in the next round.
 */
#include "line_loop.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "sim_signals.h"
#include "wire_time.h"

namespace unit_sim {

namespace {
using Clock = std::chrono::steady_clock;

// A deadline already past becomes zero, since ppoll refuses a negative time. With 1.5 s left the
// result is 1 second and 500000000 nanoseconds.
timespec until(Clock::time_point deadline, Clock::time_point now) {
    const auto left = std::max(Clock::duration::zero(), deadline - now);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}
} // namespace

// check_settings_ turns on once at least one setting is given; without any, no frame is dropped
// for the port's settings.
LineLoop::LineLoop(PtyLink& port, UnitLine& units, FrameReader& reader, UnitSettings settings,
                   std::vector<int> silenced, bool every_unit, bool pace_by_port)
    : port_(port), units_(units), reader_(reader), settings_(settings),
      check_settings_(settings.baud || settings.parity || settings.stop_bits),
      pace_by_port_(pace_by_port),
      silenced_(std::move(silenced)), every_unit_(every_unit) {}

bool LineLoop::run() {
    std::vector<std::vector<std::uint8_t>> answers;
    for (;;) {
        if (stop_requested()) return true;
        follow_toggles();
        const auto now = Clock::now();
        answers.clear();
        units_.run_until(now, answers);
        for (const auto& answer : answers) {
            // write_whole() also returns false when a stop comes while the line is full, so the
            // stop flag tells an orderly end from a failure.
            if (!write_whole(answer)) return stop_requested();
        }
        std::optional<Clock::time_point> deadline = units_.next_due();
        if (const auto silence = reader_.silence_ends()) {
            deadline = deadline ? std::min(*deadline, *silence) : *silence;
        }
        timespec timeout{};
        // With no answer due and no bytes held there is no timeout, and only the line or a signal
        // ends the wait. The clock is read afresh because writing took time.
        if (deadline) timeout = until(*deadline, Clock::now());
        const Wait woken = wait(POLLIN, deadline ? &timeout : nullptr);
        if (woken == Wait::Failed) return false;
        if (woken == Wait::Ready && !read_input()) return false;
        // Needed after an idle wait too: a silence that ran out completes a frame without new
        // bytes.
        hear_frames();
    }
}

void LineLoop::follow_toggles() {
    // Catches up one toggle at a time, so two since the last round leave the units as they were.
    for (; toggles_seen_ != silence_toggles(); ++toggles_seen_) {
        silent_ = !silent_;
        std::string which = "units";
        if (!every_unit_) {
            which = silenced_.size() == 1 ? "unit " : "units ";
            for (std::size_t i = 0; i < silenced_.size(); ++i) {
                which += (i == 0 ? "" : ",") + std::to_string(silenced_[i]);
            }
        }
        for (int address : silenced_) units_.set_silent(address, silent_);
        std::fprintf(stderr, "unit-sim: %s %s\n", which.c_str(),
                     silent_ ? "silent" : "answering again");
    }
}

LineLoop::Wait LineLoop::wait(short events, const timespec* timeout) {
    pollfd watch{port_.master_fd(), events, 0};
    // ppoll swaps the signal mask and starts waiting in one step, so no signal can fall between
    // the two.
    const int ready = ppoll(&watch, 1, timeout, sim_wait_mask());
    if (ready < 0) {
        if (errno == EINTR) return Wait::Idle; // the loop looks at the signal
        std::perror("unit-sim: cannot wait for the line");
        return Wait::Failed;
    }
    return ready > 0 ? Wait::Ready : Wait::Idle;
}

bool LineLoop::read_input() {
    std::uint8_t buffer[512];
    for (;;) {
        const ssize_t n = read(port_.master_fd(), buffer, sizeof buffer);
        if (n > 0) {
            reader_.add(buffer, static_cast<std::size_t>(n), Clock::now());
            continue;
        }
        // Nothing left to read ends the loop; after an interruption, bytes still unread make the
        // next wait return at once.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        std::perror("unit-sim: cannot read the line");
        return false;
    }
}

void LineLoop::hear_frames() {
    // Read each time (one call): the agent may set its port anew at any time.
    PortSettings port;
    const bool known = (check_settings_ || pace_by_port_) &&
                       read_port_settings(port_.slave_fd(), port);
    if (pace_by_port_) {
        // A speed without a number cannot be timed: answered at once then.
        const long baud = known ? port.baud : 0;
        const int bits = bits_per_character(port);
        units_.set_pace(baud, bits);
        reader_.set_silence(baud > 0 ? frame_silence(baud, bits) : kUnpacedSilence);
    }
    std::vector<std::uint8_t> frame;
    const auto now = Clock::now();
    while (reader_.take(frame, now)) {
        // Settings that could not be read count as different ones.
        if (check_settings_ && (!known || !hears(settings_, port))) {
            ++other_settings_; // a unit at other settings hears only noise
            continue;
        }
        units_.hear(frame, now);
    }
}

bool LineLoop::write_whole(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Goes on from where a partial write stopped: of 25 bytes with 10 taken, the next call
        // offers the 15 from offset 10.
        const ssize_t n = write(port_.master_fd(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            // The agent reads too slowly: wait for room, but not past a stop.
            if (wait(POLLOUT, nullptr) == Wait::Failed || stop_requested()) return false;
        } else if (!(n < 0 && errno == EINTR)) {
            std::perror("unit-sim: cannot write to the line");
            return false;
        }
    }
    return true;
}

} // namespace unit_sim
