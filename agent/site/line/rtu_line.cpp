#include "line/rtu_line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <modbus.h>

#include "line/answer_timer.h"
#include "line/frame_finder.h"
#include "line/rtu_frame.h"
#include "line/serial_port.h"

namespace site {

namespace {
using Clock = std::chrono::steady_clock;

void split_ms(int ms, std::uint32_t& seconds, std::uint32_t& microseconds) {
    seconds = static_cast<std::uint32_t>(ms / 1000);
    microseconds = static_cast<std::uint32_t>(ms % 1000) * 1000;
}

constexpr std::uint8_t kReadHoldingRegisters = 0x03;
constexpr int kRequestBytes = 8;    // address, function, start, count, CRC
constexpr int kAnswerOverhead = 5;  // address, function, byte count, CRC
} // namespace

RtuLine::RtuLine(const LineConfig& config, long baud, StopSignal& stop)
    : config_(config), baud_(baud), stop_(stop) {}

RtuLine::~RtuLine() {
    close();
    if (context_ != nullptr) modbus_free(context_);
}

bool RtuLine::fail_open(int code, std::string message, std::string& error) {
    open_error_code_ = code;
    error = std::move(message);
    return false;
}

bool RtuLine::open(std::string& error) {
    const std::string& port = config_.port;
    // Our own descriptor, raw from its first moment: libmodbus's open would take
    // the terminal's settings first, and its close would put them back (echo on).
    const int fd = open_serial_port(
        port, {baud_, config_.parity, config_.data_bits, config_.stop_bits}, error);
    if (fd < 0) return fail_open(errno, error, error);

    if (context_ == nullptr) {
        context_ = modbus_new_rtu(port.c_str(), static_cast<int>(baud_), config_.parity,
                                  config_.data_bits, config_.stop_bits);
        if (context_ == nullptr) {
            const int code = errno;
            close_serial_port(fd);
            return fail_open(code, "cannot set up libmodbus for " + port + ": " +
                                       modbus_strerror(code), error);
        }
        std::uint32_t seconds = 0;
        std::uint32_t microseconds = 0;
        split_ms(config_.response_timeout_ms, seconds, microseconds);
        modbus_set_response_timeout(context_, seconds, microseconds);
        // Both zero switches the byte timeout off: the whole answer then has the
        // response timeout.
        split_ms(config_.byte_timeout_ms, seconds, microseconds);
        modbus_set_byte_timeout(context_, seconds, microseconds);
    }
    // The RTU backend reads and writes this descriptor; modbus_connect would only
    // have opened and set it up, which open_serial_port did.
    modbus_set_socket(context_, fd);
    if (config_.rs485 && modbus_rtu_set_serial_mode(context_, MODBUS_RTU_RS485) != 0) {
        const int code = errno;
        close();
        return fail_open(code, "port " + port + " cannot be put in RS-485 mode: " +
                                   modbus_strerror(code), error);
    }
    time_check_ = choose_answer_time_check(config_.answer_time_check,
                                           is_pseudo_terminal(modbus_get_socket(context_)));
    // Whatever was sent before this open may still be answered.
    for (auto& unit : unanswered_) unit.second.opened();
    open_ = true;
    open_error_code_ = 0;
    return true;
}

void RtuLine::close() {
    // Not modbus_close: it would put back the settings found at open, echo and all.
    if (context_ != nullptr && modbus_get_socket(context_) >= 0) {
        close_serial_port(modbus_get_socket(context_));
        modbus_set_socket(context_, -1);
    }
    open_ = false;
}

RtuLine::ReadResult RtuLine::read(int address, int start, int count, std::uint8_t* bytes,
                                  Micros wait, Clock::time_point tried_since) {
    ReadResult result;
    if (!open_) {
        result.code = EBADF;
        return result;
    }
    if (count < 1 || count > MODBUS_MAX_READ_REGISTERS) {
        result.code = EINVAL;
        return result;
    }
    UnansweredRequests& unanswered = unanswered_[address];
    unanswered.reading(count);
    // An earlier read of this length that may still be answered would look like
    // this read's answer, and while the list is unknown any may: a short read of
    // another length goes first, and its answer shows that the unit has answered
    // or dropped everything before it.
    // It ends at the block's last register, so that a unit that takes a snapshot
    // when the block's first register is read does not take one for it.
    EarlierTries earlier{start, count, tried_since, bytes};
    for (std::size_t proofs = 0; unanswered.holds(count); ++proofs) {
        if (proofs > UnansweredRequests::kCapacity) {
            result.code = ETIMEDOUT; // answers that clear nothing: a unit gone strange
            return result;
        }
        Micros ignored{0};
        const int proving = unanswered.proving_count(count);
        if (proving == 0) {
            result.code = kAnswerNotForRead; // every length may still be answered
            return result;
        }
        const int proving_start = proving < count ? start + count - proving : start;
        result.code = exchange(address, proving_start, proving, nullptr, wait, unanswered,
                               ignored, &earlier);
        if (result.code != ECANCELED) ++result.requests;
        if (earlier.answered) {
            // An earlier try of this very read was answered, late: that is its answer.
            result.code = 0;
            result.took = earlier.took;
            result.fair_sample = true;
            return result;
        }
        if (result.code != 0) return result;
    }
    const bool alone = unanswered.settled();
    result.code = exchange(address, start, count, bytes, wait, unanswered, result.took, nullptr);
    if (result.code != ECANCELED) ++result.requests;
    result.fair_sample = alone && result.code == 0;
    return result;
}

int RtuLine::read_registers(int address, int start, int count, std::uint8_t* bytes, Micros wait,
                            Micros& took) {
    const ReadResult result = read(address, start, count, bytes, wait, Clock::now());
    took = result.took;
    return result.code;
}

std::vector<RtuLine::LateAnswer> RtuLine::take_late_answers() {
    std::vector<LateAnswer> taken;
    taken.swap(late_answers_);
    return taken;
}

void RtuLine::listen(Micros span) { listen_until(Clock::now() + span, false); }

void RtuLine::await_owed_answers() {
    if (!open_) return;
    // A unit answers within the response timeout or not at all: each unit that
    // is owed answers adds that much (and a margin) to the wait.
    long owing = 0;
    for (const auto& unit : unanswered_) owing += unit.second.empty() ? 0 : 1;
    if (owing == 0) return;
    const auto each = std::chrono::milliseconds(config_.response_timeout_ms) + AnswerTimer::kMargin;
    listen_until(Clock::now() + each * owing, true);
}

void RtuLine::listen_until(Clock::time_point deadline, bool through_stop) {
    if (!open_) return;
    const auto waiting = [this] {
        for (const auto& unit : unanswered_) {
            if (!unit.second.empty()) return true;
        }
        return false;
    };
    awaited_ = 0; // no request of ours is under way: frames of any unit
    echo_.clear();
    while (waiting() && (through_stop || !stop_.requested())) {
        std::uint8_t frame[MODBUS_RTU_MAX_ADU_LENGTH];
        const int length = receive_frame(deadline, frame);
        if (length < 0) {
            if (errno == EMBBADCRC || errno == EMBBADDATA) continue; // garbled: listen on
            break;
        }
        const RtuFrame answer = parse_rtu_frame(frame, length);
        if (answer.valid) heard_from_other_unit(answer.address, answer.registers, Clock::now());
    }
    last_exchange_end_ = Clock::now();
}

void RtuLine::flush_input() {
    // Input only: libmodbus's flush drops output too, and a request the unit has
    // not yet taken (on a pseudo-terminal, whose reader may lag) would then be lost
    // while the list still counts it as sent.
    tcflush(modbus_get_socket(context_), TCIFLUSH);
    input_.clear();
}

void RtuLine::expect_echo(const std::uint8_t* request, int length, int address) {
    echo_.assign(request, request + length);
    const std::uint16_t crc = rtu_crc(request, length);
    echo_.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    echo_.push_back(static_cast<std::uint8_t>(crc >> 8));
    awaited_ = address;
}

int RtuLine::take_echo() {
    if (echo_.empty() || input_.empty()) return 0;
    const std::size_t seen = std::min(echo_.size(), input_.size());
    if (!std::equal(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(seen),
                    echo_.begin())) {
        echo_.clear(); // not our request: an answer, or noise, for the finder
        return 0;
    }
    if (seen < echo_.size()) return -1;
    echo_heard_ = true;
    if (config_.echo) input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(seen));
    echo_.clear();
    return 1;
}

int RtuLine::receive_frame(Clock::time_point deadline, std::uint8_t* frame) {
    const int fd = modbus_get_socket(context_);
    // A frame begun (its address and function, or the awaited unit's address) may
    // come in pieces, and noise may come before it, with gaps up to the byte
    // timeout (USB adapters' latency timers).
    const Micros silence = std::max<Micros>(characters(7), std::chrono::milliseconds(2));
    const bool gap_bounded = config_.byte_timeout_ms > 0;
    const Micros gap = std::chrono::milliseconds(config_.byte_timeout_ms);
    const auto give_up = deadline + gap + characters(4 * static_cast<long>(kMaxAnswerFrame));
    auto last_byte = Clock::now();
    bool bad_crc = false;
    unsigned long skipped = 0;
    for (;;) {
        const auto now = Clock::now();
        const int echo = take_echo();
        if (echo == 1 && !config_.echo) {
            input_.clear();
            errno = kAnswerEcho;
            return -1;
        }
        FrameSearch search;
        if (echo != -1) {
            search = find_frame(input_.data(), input_.size(), false, awaited_);
            bad_crc = bad_crc || search.bad_crc;
            skipped += search.skipped;
            input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(search.skipped));
            if (search.outcome == FrameSearch::Outcome::Frame) {
                std::memcpy(frame, input_.data(), search.length);
                input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(search.length));
                noise_bytes_ += skipped;
                return static_cast<int>(search.length);
            }
        }
        // The wait is for a frame to begin: one begun, or noise that a frame may
        // follow, has the byte timeout for each further piece, also past the
        // wait (bounded, for a line that never falls silent). After the awaited
        // unit's garbled frame nothing else of it comes: the silence ends it.
        auto limit = deadline;
        bool begun = false;
        if (echo == -1 || search.outcome == FrameSearch::Outcome::Partial) {
            begun = echo == -1 || input_.size() >= 2 || (awaited_ != 0 && input_.front() == awaited_);
            if (begun && gap_bounded) {
                limit = std::max(deadline, last_byte + gap);
            } else if (!begun && bad_crc) {
                limit = last_byte + silence;
            }
        } else if (bad_crc) {
            limit = last_byte + silence;
        } else if (skipped > 0 && gap_bounded) {
            limit = std::max(deadline, last_byte + gap);
        }
        limit = std::min(limit, give_up);
        if (now >= limit) {
            // Nothing more comes in time: a frame cut short is noise too.
            search = find_frame(input_.data(), input_.size(), true, awaited_);
            bad_crc = bad_crc || search.bad_crc;
            if (search.outcome == FrameSearch::Outcome::Frame) {
                std::memcpy(frame, input_.data() + search.skipped, search.length);
                input_.erase(input_.begin(),
                             input_.begin() + static_cast<std::ptrdiff_t>(search.skipped + search.length));
                noise_bytes_ += skipped + search.skipped;
                return static_cast<int>(search.length);
            }
            const bool noise = skipped > 0 || !input_.empty();
            input_.clear();
            echo_.clear();
            // A frame cut short is a timeout, as when nothing came.
            errno = bad_crc ? EMBBADCRC : begun || !noise ? ETIMEDOUT : EMBBADDATA;
            return -1;
        }
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(limit - now);
        const timespec wait{static_cast<time_t>(left.count() / 1000000000),
                            static_cast<long>(left.count() % 1000000000)};
        pollfd watch{fd, POLLIN, 0};
        const int ready = ppoll(&watch, 1, &wait, nullptr);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -1;
        if (ready == 0) continue;
        if ((watch.revents & (POLLERR | POLLNVAL)) != 0) {
            errno = EIO;
            return -1;
        }
        std::uint8_t chunk[256];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            if (input_.size() < 4 * kMaxAnswerFrame) input_.insert(input_.end(), chunk, chunk + n);
            last_byte = Clock::now();
        } else if (n == 0) {
            errno = ECONNRESET; // end of file: the adapter is gone
            return -1;
        } else if (errno != EAGAIN && errno != EINTR) {
            return -1;
        }
    }
}

void RtuLine::note_late(int address, const UnansweredRequests::Request& request,
                        Clock::time_point at) {
    // Taken after every exchange by the poller; the bound only guards a caller that never takes.
    if (late_answers_.size() >= 256) return;
    late_answers_.push_back({address, request.start, request.count,
                             std::chrono::duration_cast<Micros>(at - request.sent), request.alone});
}

void RtuLine::heard_from_other_unit(int address, int registers, Clock::time_point at) {
    const auto unit = unanswered_.find(address);
    if (unit == unanswered_.end() || registers < 0) return;
    if (const auto request = unit->second.answered(registers)) note_late(address, *request, at);
}

std::vector<int> RtuLine::take_overflows() {
    std::vector<int> addresses;
    for (auto& unit : unanswered_) {
        if (unit.second.take_overflow_notice()) addresses.push_back(unit.first);
    }
    return addresses;
}

int RtuLine::exchange(int address, int start, int count, std::uint8_t* bytes, Micros wait,
                      UnansweredRequests& unanswered, Micros& took, EarlierTries* earlier) {
    took = Micros{0};
    if (config_.pause_ms > 0) {
        const auto quiet_until = last_exchange_end_ + std::chrono::milliseconds(config_.pause_ms);
        // A stop during the pause starts no further exchange.
        if (stop_.wait_until(quiet_until)) return ECANCELED;
    }
    modbus_set_slave(context_, address);
    flush_input(); // nothing stale may stand before the answer
    const std::uint8_t request[] = {static_cast<std::uint8_t>(address), kReadHoldingRegisters,
                                    static_cast<std::uint8_t>(start >> 8),
                                    static_cast<std::uint8_t>(start & 0xFF),
                                    static_cast<std::uint8_t>(count >> 8),
                                    static_cast<std::uint8_t>(count & 0xFF)};
    const auto sent = Clock::now();
    if (modbus_send_raw_request(context_, request, static_cast<int>(sizeof request)) < 0) {
        const int code = errno;
        last_exchange_end_ = Clock::now();
        return code;
    }
    expect_echo(request, static_cast<int>(sizeof request), address);
    const bool proving = bytes == nullptr;
    unanswered.add({start, count, sent, unanswered.settled(), proving});
    auto deadline = sent + wait;
    int code = ETIMEDOUT;
    for (;;) {
        std::uint8_t frame[MODBUS_RTU_MAX_ADU_LENGTH];
        const int length = receive_frame(deadline, frame);
        const auto heard = Clock::now();
        if (length < 0) {
            code = errno; // nothing, a frame cut short, a garbled one, or the port
            break;
        }
        const RtuFrame answer = parse_rtu_frame(frame, length);
        if (answer.address != address) {
            // Another unit's frame: no answer for this one, whose own may still come.
            if (answer.valid) heard_from_other_unit(answer.address, answer.registers, heard);
            continue;
        }
        if (!answer.valid) {
            code = kAnswerNotForRead;
            break;
        }
        if (answer.registers < 0) {
            // An exception names no request: only when nothing else of the unit
            // is unanswered can it be this read's.
            // It says the unit is there, not that nothing older is still owed.
            if (!unanswered.excepted()) continue;
            took = std::chrono::duration_cast<Micros>(heard - sent);
            code = MODBUS_ENOBASE + answer.exception;
            break;
        }
        const UnansweredRequests::Request* oldest = unanswered.oldest_of(answer.registers);
        if (oldest == nullptr) {
            // An answer to a request the list never saw: the line has lost track.
            unanswered.forget();
            if (proving) continue; // a proof is what finds it again
            code = kAnswerNotForRead;
            break;
        }
        if (oldest != &unanswered.newest()) {
            // The answer to an earlier request, late: taken off the line, and not
            // filed unless it answers an earlier try of the read being proved.
            // Nothing before that try was unanswered, so nothing earlier can come.
            const UnansweredRequests::Request request = *unanswered.answered(answer.registers);
            if (earlier != nullptr && !earlier->answered && request.alone && unanswered.known() &&
                request.start == earlier->start && request.count == earlier->count &&
                request.sent >= earlier->since && earlier->bytes != nullptr) {
                std::memcpy(earlier->bytes, frame + 3, static_cast<std::size_t>(2 * request.count));
                earlier->answered = true;
                earlier->took = std::chrono::duration_cast<Micros>(heard - request.sent);
                // This exchange's own answer is next, unless the busy unit dropped
                // it: waited for as long as it takes, so as not to meet it on the wire.
                deadline = std::min(deadline, heard + exchange_wire_time(count) + AnswerTimer::kMargin);
            } else {
                note_late(address, request, heard);
            }
            continue;
        }
        took = std::chrono::duration_cast<Micros>(heard - sent);
        if (time_check_.held && took < least_answer_time(count)) {
            too_soon_ = {took, least_answer_time(count)};
            unanswered.forget(); // an answer of this length the list did not expect
            code = kAnswerTooSoon; // begun before the request was out: not its answer
            break;
        }
        if (!proving && !unanswered.known()) {
            // The list lost track while this read was out (it overflowed): an
            // older request of this length may have been answered.
            unanswered.answered(answer.registers);
            code = kAnswerNotForRead;
            break;
        }
        unanswered.answered(answer.registers);
        if (bytes != nullptr) std::memcpy(bytes, frame + 3, static_cast<std::size_t>(2 * count));
        code = 0;
        break;
    }
    last_exchange_end_ = Clock::now();
    return code;
}

RtuLine::Micros RtuLine::characters(long count_in_halves) const {
    // In 64 bits: at 8E2 a long answer's bit count times 10^6 passes 2^31.
    const long long bits =
        1 + config_.data_bits + (config_.parity == 'N' ? 0 : 1) + config_.stop_bits;
    return Micros(static_cast<long long>(count_in_halves) * bits * 1000000 / (2LL * baud_) + 1);
}

RtuLine::Micros RtuLine::exchange_wire_time(int count) const {
    return characters(2 * (kRequestBytes + kAnswerOverhead + 2 * count) + 2 * 7);
}

RtuLine::Micros RtuLine::least_answer_time(int count) const {
    return characters(2 * (kRequestBytes + kAnswerOverhead + 2 * count)) * 97 / 100;
}

void RtuLine::drain_until_quiet(Micros quiet) {
    const int fd = modbus_get_socket(context_);
    auto quiet_at = Clock::now() + quiet;
    // A line that never falls silent (noise) is flushed after one response timeout.
    const auto give_up = quiet_at + std::chrono::milliseconds(config_.response_timeout_ms);
    for (;;) {
        const auto now = Clock::now();
        if (now >= quiet_at) return;
        if (now >= give_up) break;
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::min(quiet_at, give_up) - now);
        const timespec limit{static_cast<time_t>(left.count() / 1000000000),
                             static_cast<long>(left.count() % 1000000000)};
        pollfd watch{fd, POLLIN, 0};
        const int ready = ppoll(&watch, 1, &limit, nullptr);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (watch.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
        if (ready == 0) continue;
        std::uint8_t sink[256];
        const ssize_t n = ::read(fd, sink, sizeof sink);
        if (n > 0) {
            quiet_at = Clock::now() + quiet;
        } else if (!(n < 0 && (errno == EAGAIN || errno == EINTR))) {
            break; // a lost port shows in the next exchange
        }
    }
    flush_input();
}

void RtuLine::settle(FailureKind kind, bool adaptive) {
    switch (kind) {
    case FailureKind::Timeout:
        if (adaptive) {
            // An answer that began while we listened is read to its end, so that
            // the next request does not meet it on the wire. One that comes later
            // is taken off the line by the exchanges that follow, never filed.
            drain_until_quiet(characters(7));
        } else {
            stop_.wait_for(std::chrono::milliseconds(config_.response_timeout_ms));
            flush_input();
        }
        break;
    case FailureKind::Crc:
    case FailureKind::Other:
        // Whatever follows a garbled frame ends within the 3.5-character silence.
        drain_until_quiet(characters(7));
        break;
    case FailureKind::PortLost:
        close();
        break;
    case FailureKind::Exception:
        break; // a complete, valid answer: nothing to clear
    }
    last_exchange_end_ = Clock::now();
}

} // namespace site
