/*
 * Runs single register reads on a serial port and keeps leftovers of one exchange out of the next.
 * Opening probes the port, sets up libmodbus, connects and locks; after a failed read the caller
 * is to settle the line before reading again. Reading and settling share the time the last
 * exchange ended, from which the pause before a request counts. Nothing here is locked, so one
 * thread at a time may use a line.
 */
#include "rtu_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <modbus.h>

#include "answer_timer.h"
#include "port_lock.h"

namespace site {

namespace {
using Clock = std::chrono::steady_clock;

// libmodbus wants whole seconds and a remainder below one million microseconds: 1500 ms becomes 1
// and 500000.
void split_ms(int ms, std::uint32_t& seconds, std::uint32_t& microseconds) {
    seconds = static_cast<std::uint32_t>(ms / 1000);
    microseconds = static_cast<std::uint32_t>(ms % 1000) * 1000;
}

constexpr int kRequestBytes = 8;    // address, function, start, count, CRC
constexpr int kAnswerOverhead = 5;  // address, function, byte count, CRC
} // namespace

// The configuration is copied, but the stop signal is only referenced and must exist for as long
// as reads are made.
RtuLine::RtuLine(const LineConfig& config, long baud, StopSignal& stop)
    : config_(config), baud_(baud), stop_(stop) {}

RtuLine::~RtuLine() {
    // The port is closed first because modbus_free() releases the context without closing its
    // descriptor.
    close();
    if (context_ != nullptr) modbus_free(context_);
}

// `message` is taken by value, so a caller can pass `error` as both the text and the target.
bool RtuLine::fail_open(int code, std::string message, std::string& error) {
    open_error_code_ = code;
    error = std::move(message);
    return false;
}

bool RtuLine::open(std::string& error) {
    const std::string& port = config_.port;
    struct stat info {};
    if (stat(port.c_str(), &info) != 0) {
        // Saved at once, since building the message may change errno.
        const int code = errno;
        return fail_open(code,
                         code == ENOENT ? "port " + port + " does not exist"
                                        : "cannot open port " + port + ": " + std::strerror(code),
                         error);
    }
    // libmodbus would only fail later, on the line mode, with a less clear reason.
    const int probe = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) {
        const int code = errno;
        return fail_open(code,
                         code == EBUSY ? "port " + port + " is in use by another program (exclusive)"
                                       : "cannot open port " + port + ": " + std::strerror(code),
                         error);
    }
    // Only the kind of device was wanted; modbus_connect() opens the port again for itself.
    const bool terminal = isatty(probe) == 1;
    ::close(probe);
    if (!terminal) return fail_open(ENOTTY, "port " + port + " is not a terminal", error);

    // The context is made on the first open and kept through close(), so reopening a lost port
    // repeats only the connect, the lock and the RS-485 mode.
    if (context_ == nullptr) {
        context_ = modbus_new_rtu(port.c_str(), static_cast<int>(baud_), config_.parity,
                                  config_.data_bits, config_.stop_bits);
        if (context_ == nullptr) {
            const int code = errno;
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
    if (modbus_connect(context_) != 0) {
        const int code = errno;
        return fail_open(code, "cannot open port " + port + ": " + modbus_strerror(code), error);
    }
    if (!lock_port(modbus_get_socket(context_), port, error)) {
        // `open_` is still false here, so close() would do nothing: each failure after the connect
        // has to close the port itself, and takes errno before doing so.
        const int code = errno;
        modbus_close(context_);
        return fail_open(code, error, error);
    }
    if (config_.rs485 && modbus_rtu_set_serial_mode(context_, MODBUS_RTU_RS485) != 0) {
        const int code = errno;
        modbus_close(context_);
        return fail_open(code, "port " + port + " cannot be put in RS-485 mode: " +
                                   modbus_strerror(code), error);
    }
    open_ = true;
    open_error_code_ = 0;
    return true;
}

void RtuLine::close() {
    if (open_) modbus_close(context_);
    open_ = false;
}

// `bytes` is written only on success. When no request was sent, `took` stays zero.
int RtuLine::read_registers(int address, int start, int count, std::uint8_t* bytes, Micros wait,
                            Micros& took) {
    took = Micros{0};
    if (!open_) return EBADF;
    if (config_.pause_ms > 0) {
        // The pause counts from the end of the last exchange: with 20 ms set and 5 ms already
        // gone, 15 ms are waited.
        const auto quiet_until = last_exchange_end_ + std::chrono::milliseconds(config_.pause_ms);
        // A stop during the pause starts no further exchange.
        if (stop_.wait_until(quiet_until)) return ECANCELED;
    }
    std::uint16_t registers[MODBUS_MAX_READ_REGISTERS];
    if (count < 1 || count > MODBUS_MAX_READ_REGISTERS) return EINVAL;
    modbus_set_slave(context_, address);
    // Replaces the response timeout set in open(); `wait` is split as in split_ms(), but from
    // microseconds.
    modbus_set_response_timeout(context_, static_cast<std::uint32_t>(wait.count() / 1000000),
                                static_cast<std::uint32_t>(wait.count() % 1000000));
    modbus_flush(context_); // nothing stale may stand before the answer
    const auto started = Clock::now();
    const int got = modbus_read_registers(context_, start, count, registers);
    // errno is read before any other call can change it. An answer with another number of
    // registers than asked for counts as bad data.
    const int code = got == count ? 0 : (got < 0 ? errno : EMBMDATA);
    last_exchange_end_ = Clock::now();
    took = std::chrono::duration_cast<Micros>(last_exchange_end_ - started);
    if (code != 0) return code;
    for (int i = 0; i < count; ++i) {
        // libmodbus delivers registers in host order, so the wire order is restored: 0x1234
        // becomes 0x12, 0x34.
        bytes[2 * i] = static_cast<std::uint8_t>(registers[i] >> 8);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(registers[i] & 0xFF);
    }
    return 0;
}

// Counting in halves keeps 3.5 characters a whole number, 7. At 9600 baud with 8 data bits, no
// parity and one stop bit a character has 10 bits, so 7 halves give 3645 µs, and the added 1
// rounds up to 3646.
RtuLine::Micros RtuLine::characters(long count_in_halves) const {
    const long bits = 1 + config_.data_bits + (config_.parity == 'N' ? 0 : 1) + config_.stop_bits;
    return Micros(count_in_halves * bits * 1000000 / (2 * baud_) + 1);
}

// For 35 registers this is 2 * (8 + 5 + 70) + 14 = 180 halves, or 90 characters: 93751 µs at 9600
// baud with 10 bits each.
RtuLine::Micros RtuLine::exchange_wire_time(int count) const {
    return characters(2 * (kRequestBytes + kAnswerOverhead + 2 * count) + 2 * 7);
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
        // ppoll() takes nanoseconds, where poll() would round a silence of a few milliseconds to
        // whole ones.
        const timespec limit{static_cast<time_t>(left.count() / 1000000000),
                             static_cast<long>(left.count() % 1000000000)};
        pollfd watch{fd, POLLIN, 0};
        const int ready = ppoll(&watch, 1, &limit, nullptr);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (watch.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
        // The time ran out; the checks at the top decide whether that means silence or giving up.
        if (ready == 0) continue;
        std::uint8_t sink[256];
        const ssize_t n = ::read(fd, sink, sizeof sink);
        if (n > 0) {
            // Every arrival restarts the silence, while `give_up` stays fixed and bounds the whole
            // loop.
            quiet_at = Clock::now() + quiet;
        } else if (!(n < 0 && (errno == EAGAIN || errno == EINTR))) {
            break; // a lost port shows in the next exchange
        }
    }
    // Reached only by giving up or on an error; after a full silence the input has already been
    // read empty.
    modbus_flush(context_);
}

// For 35 registers the adaptive timeout case listens for 2 * (5 + 70) + 7 = 157 halves, 81771 µs
// at 9600 baud with 10-bit characters, plus the margin.
void RtuLine::settle(FailureKind kind, int count, bool adaptive) {
    switch (kind) {
    case FailureKind::Timeout:
        if (adaptive) {
            // A late answer that began while we listened is read to its end.
            drain_until_quiet(characters(2 * (kAnswerOverhead + 2 * count) + 7) +
                              AnswerTimer::kMargin);
        } else {
            stop_.wait_for(std::chrono::milliseconds(config_.response_timeout_ms));
            modbus_flush(context_);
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
    // Stamped again after the clearing, so that the next pause starts from a settled line and not
    // from the failed read.
    last_exchange_end_ = Clock::now();
}

} // namespace site
