/*
 * Polls the units of one serial line in turn, on the thread that calls run(). Each pass picks the
 * unit due first, sleeps until then, lets its device queue reads in the shared transport and
 * carries them out one by one through exchange(). That function retries, feeds the unit's answer
 * timer and hands the result back to the device. Whether the unit answered at all then decides its
 * back-off and so its next due time. A stop request ends the sleep or lets the exchange in
 * progress finish, and run() detaches the devices before it returns.
 */
#include "line/line_poller.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <modbus.h>

#include "base/agent_log.h"
#include "line/exchange_failure.h"

namespace site {

namespace {
using Clock = std::chrono::steady_clock;

long long elapsed_ms(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

const char* polls(unsigned long count) { return count == 1 ? "poll" : "polls"; }

// Lost, garbled or not this read's: the unit may well answer when asked again.
bool retried_on_the_line(const ExchangeFailure& failure) {
    // Some failures are matched by code because their kinds also cover ones not worth repeating:
    // other exceptions are the unit's considered answer, and an echoing adapter would echo the
    // repeat too. A lost port has to be reopened first.
    return failure.kind == FailureKind::Timeout || failure.kind == FailureKind::Crc ||
           failure.code == EMBXSBUSY || failure.code == kAnswerNotForRead ||
           failure.code == kAnswerTooSoon;
}
} // namespace

LinePoller::LinePoller(RtuLine& line, std::vector<PolledUnit*> units, StopSignal& stop,
                       unsigned long rounds)
    : line_(line), units_(std::move(units)), stop_(stop), rounds_(rounds) {
    const auto cap = std::chrono::milliseconds(line_.config().response_timeout_ms);
    // Loops over units_, as the parameter has been moved from. The units are not owned and must
    // outlive run(), and their devices share one transport, which works because one unit is polled
    // at a time. The fresh timer starts out waiting the full cap.
    for (PolledUnit* unit : units_) {
        unit->device->transport_ = &transport_;
        unit->timer = AnswerTimer(cap, line_.config().adaptive_timeout);
    }
}

void LinePoller::run() {
    log_line("line %s: answer time check %s", line_.name().c_str(),
             line_.answer_time_check().why.c_str());
    while (!stop_.requested()) {
        PolledUnit* unit = next_due_unit();
        // No unit is left once each has reached its number of rounds, or when the line has no
        // units.
        if (unit == nullptr) break;
        if (stop_.wait_until(unit->next_due)) break;
        poll(*unit);
    }
    // The next process on this port would meet what the units still owe.
    line_.await_owed_answers();
    report_late_answers();
    // The transport belongs to this poller, so no device may keep a pointer to it.
    for (PolledUnit* unit : units_) unit->device->transport_ = nullptr;
}

// Picks the earliest due time among units with rounds left; rounds_ of 0 sets no limit. On a tie
// the unit listed first wins.
PolledUnit* LinePoller::next_due_unit() {
    PolledUnit* next = nullptr;
    for (PolledUnit* unit : units_) {
        if (rounds_ > 0 && unit->stats.rounds >= rounds_) continue;
        if (next == nullptr || unit->next_due < next->next_due) next = unit;
    }
    return next;
}

void LinePoller::poll(PolledUnit& unit) {
    const auto started = Clock::now();
    const unsigned long published_before = unit.services->published();
    const unsigned data_id = static_cast<unsigned>(unit.config.data_id);
    bool answered = false;
    bool any_read = false;
    // Drops reads left over from a poll that was cut short, so that they are not taken for this
    // one's.
    transport_.clear();
    unit.device->RefreshStatus();
    while (const auto request = transport_.take()) {
        any_read = true;
        const Outcome outcome = exchange(unit, *request);
        // Failed means the unit sent an exception, which still proves it alive. One such reply or
        // answer among the poll's reads is enough to prevent a back-off.
        if (outcome == Outcome::Answered || outcome == Outcome::Failed) answered = true;
        // Finish the exchange in progress, start no other.
        if (stop_.requested()) break;
    }
    if (!any_read) log_line("unit %u: the device asked for no read", data_id);

    // A round counts when the device has published something, not merely when a read was answered.
    if (unit.services->published() > published_before) {
        ++unit.stats.rounds;
        log_line("unit %u: round %lu in %lld ms", data_id, unit.stats.rounds, elapsed_ms(started));
    }
    // Only a unit that stays silent is backed off: a noisy line is not a dead unit.
    if (answered) {
        // Read before succeeded() changes them, as the message shows the old interval beside the
        // new one.
        const long backed_off_ms = unit.backoff.interval_ms();
        const unsigned long failures = unit.backoff.failures_in_row();
        if (unit.backoff.succeeded()) {
            log_line("unit %u: answering again after %lu failed %s; poll interval %ld ms -> %ld ms",
                     data_id, failures, polls(failures), backed_off_ms, unit.backoff.interval_ms());
        }
    } else if (!stop_.requested()) {
        const long before_ms = unit.backoff.interval_ms();
        if (unit.backoff.failed()) {
            const unsigned long failures = unit.backoff.failures_in_row();
            log_line("unit %u: backing off after %lu failed %s; poll interval %ld ms -> %ld ms "
                     "(cap %ld ms)",
                     data_id, failures, polls(failures), before_ms, unit.backoff.interval_ms(),
                     unit.backoff.cap_ms());
        }
    }
    // Counted from the start of the poll and after the back-off is updated. With a 1000 ms
    // interval, a poll that took 300 ms leaves 700 ms; one that took 1500 ms is due again at once,
    // but missed polls do not pile up.
    unit.next_due = started + std::chrono::milliseconds(unit.backoff.interval_ms());
}

// Gives the long explanation of a too-soon answer once per poller; later ones get the short
// reason, so a simulator does not flood the log.
std::string LinePoller::failure_words(const ExchangeFailure& failure) {
    if (failure.code != kAnswerTooSoon || too_soon_explained_) return failure.reason;
    too_soon_explained_ = true;
    const LineConfig& config = line_.config();
    const RtuLine::TooSoon& too_soon = line_.last_too_soon();
    char text[320];
    std::snprintf(text, sizeof text,
                  "%s: it ended %.1f ms after its request, where the wire at %ld %d%c%d allows "
                  "no less than %.1f ms (a unit with no wire, such as a simulator, answers that "
                  "soon: \"answer_time_check\": false lets such a unit through)",
                  failure.reason.c_str(), static_cast<double>(too_soon.took.count()) / 1000.0,
                  line_.baud(), config.data_bits, config.parity, config.stop_bits,
                  static_cast<double>(too_soon.least.count()) / 1000.0);
    return text;
}

bool LinePoller::reopen_port(PolledUnit& unit, const LineTransport::Request& request) {
    std::string error;
    if (line_.open(error)) {
        log_line("line %s: port %s reopened", line_.name().c_str(), line_.port().c_str());
        return true;
    }
    // Without a specific code the device is told EIO, which classify_failure() also counts as a
    // lost port.
    const int code = line_.open_error_code() != 0 ? line_.open_error_code() : EIO;
    unit.stats.count_failure(FailureKind::PortLost);
    log_line("unit %u: read of %d registers at 0x%04X failed: port lost (%s)",
             static_cast<unsigned>(unit.config.data_id), request.count,
             static_cast<unsigned>(request.start), error.c_str());
    // The failure is delivered here, so exchange() must return without delivering another.
    request.device->deliver_failure(code);
    return false;
}

void LinePoller::report_overflows() {
    for (const int address : line_.take_overflows()) {
        for (PolledUnit* unit : units_) {
            if (unit->config.address != address) continue;
            log_line("unit %u: more than %zu requests unanswered; its answers are not filed until "
                     "a proving read is answered",
                     static_cast<unsigned>(unit->config.data_id), UnansweredRequests::kCapacity);
        }
    }
}

// Has two effects: it logs answers that came after their wait was over, and it lets their times
// lengthen the unit's later waits.
void LinePoller::report_late_answers() {
    for (const RtuLine::LateAnswer& late : line_.take_late_answers()) {
        for (PolledUnit* unit : units_) {
            if (unit->config.address != late.address) continue;
            // It answered a known request: a true, if slow, answer time to adapt to.
            if (late.fair_sample) unit->timer.sample(late.after, line_.exchange_wire_time(late.count));
            log_line("unit %u: an answer to a read of %d registers at 0x%04X came %lld ms after "
                     "its request; not filed",
                     static_cast<unsigned>(unit->config.data_id), late.count,
                     static_cast<unsigned>(late.start),
                     static_cast<long long>(late.after.count() / 1000));
        }
    }
}

// Carries out one read, with retries set to 2 in at most three tries. The device hears of the
// outcome at most once, after the last try; it hears nothing if a stop comes before the first
// request went out.
LinePoller::Outcome LinePoller::exchange(PolledUnit& unit,
                                         const LineTransport::Request& request) {
    const unsigned data_id = static_cast<unsigned>(unit.config.data_id);
    const int retries = line_.config().retries;
    const AnswerTimer::Micros wire = line_.exchange_wire_time(request.count);
    int failed_code = 0; // of the try before, for a retry cut short by a stop
    const auto first_try = std::chrono::steady_clock::now();
    for (int attempt = 0;; ++attempt) {
        if (!line_.is_open() && !reopen_port(unit, request)) {
            ++unit.stats.exchanges;
            return Outcome::NoAnswer;
        }

        // Room for 125 registers of two bytes, the most one Modbus read can ask for; request.count
        // must stay within that.
        std::uint8_t bytes[2 * 125];
        const RtuLine::ReadResult read =
            line_.read(unit.config.address, request.start, request.count, bytes,
                       unit.timer.wait(wire), first_try);
        unit.stats.exchanges += static_cast<unsigned long>(read.requests);
        // Runs before timed_out() below: a late sample clears the old doublings, and a timeout of
        // this try then counts as the first new one.
        report_late_answers();
        report_overflows();
        const int code = read.code;
        if (code == ECANCELED && stop_.requested()) { // stopping: no request went out
            // An earlier try did fail, so the device gets that code instead of ECANCELED.
            if (attempt > 0) request.device->deliver_failure(failed_code);
            return Outcome::Stopped;
        }
        if (code == 0) {
            // An answer that might belong to another request would teach the timer a false time.
            if (read.fair_sample) unit.timer.sample(read.took, wire);
            request.device->deliver_answer(bytes, static_cast<unsigned>(2 * request.count));
            return Outcome::Answered;
        }
        failed_code = code;
        const ExchangeFailure failure = classify_failure(code);
        // Counts tries, not reads: a read that times out three times adds three.
        unit.stats.count_failure(failure.kind);
        // Other failures leave the wait alone, as a longer one would not cure them.
        if (failure.kind == FailureKind::Timeout) unit.timer.timed_out();
        const bool retry = attempt < retries && retried_on_the_line(failure) && !stop_.requested();
        const std::string words = failure_words(failure);
        if (retry) {
            log_line("unit %u: read of %d registers at 0x%04X failed: %s; retry %d of %d", data_id,
                     request.count, static_cast<unsigned>(request.start), words.c_str(),
                     attempt + 1, retries);
        } else {
            log_line("unit %u: read of %d registers at 0x%04X failed: %s", data_id, request.count,
                     static_cast<unsigned>(request.start), words.c_str());
        }
        line_.settle(failure.kind, unit.timer.adaptive());
        if (failure.kind == FailureKind::PortLost) {
            log_line("line %s: port %s lost; closed, reopening at a later poll",
                     line_.name().c_str(), line_.port().c_str());
        }
        if (!retry) {
            request.device->deliver_failure(code);
            // An exception is reported as Failed so that poll() sees a live unit.
            return failure.kind == FailureKind::Exception ? Outcome::Failed : Outcome::NoAnswer;
        }
        // A busy unit is given the time of one answer before it is asked again.
        if (failure.kind == FailureKind::Exception) {
            using std::chrono::milliseconds;
            // Of the exceptions, only "server device busy" gets this far, as the others are not
            // retried.
            stop_.wait_for(std::chrono::duration_cast<milliseconds>(unit.timer.wait(wire)));
        }
    }
}

} // namespace site
