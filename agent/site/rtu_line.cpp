#include "rtu_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <modbus.h>

namespace site {

namespace {
void split_ms(int ms, std::uint32_t& seconds, std::uint32_t& microseconds) {
    seconds = static_cast<std::uint32_t>(ms / 1000);
    microseconds = static_cast<std::uint32_t>(ms % 1000) * 1000;
}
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
    struct stat info {};
    if (stat(port.c_str(), &info) != 0) {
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
        return fail_open(code, "cannot open port " + port + ": " + std::strerror(code), error);
    }
    const bool terminal = isatty(probe) == 1;
    ::close(probe);
    if (!terminal) return fail_open(ENOTTY, "port " + port + " is not a terminal", error);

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

int RtuLine::read_registers(int address, int start, int count, std::uint8_t* bytes) {
    if (!open_) return EBADF;
    if (config_.pause_ms > 0) {
        const auto quiet_until = last_exchange_end_ + std::chrono::milliseconds(config_.pause_ms);
        // A stop during the pause starts no further exchange.
        if (stop_.wait_until(quiet_until)) return ECANCELED;
    }
    std::uint16_t registers[MODBUS_MAX_READ_REGISTERS];
    if (count < 1 || count > MODBUS_MAX_READ_REGISTERS) return EINVAL;
    modbus_set_slave(context_, address);
    modbus_flush(context_); // nothing stale may stand before the answer
    const int got = modbus_read_registers(context_, start, count, registers);
    const int code = got == count ? 0 : (got < 0 ? errno : EMBMDATA);
    last_exchange_end_ = std::chrono::steady_clock::now();
    if (code != 0) return code;
    for (int i = 0; i < count; ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(registers[i] >> 8);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(registers[i] & 0xFF);
    }
    return 0;
}

std::chrono::milliseconds RtuLine::frame_silence() const {
    // 3.5 characters of 11 bits at most (start, 8 data, parity, stop), rounded up.
    const long ms = (35L * 11 * 1000 / 10 + baud_ - 1) / baud_;
    return std::chrono::milliseconds(ms > 0 ? ms : 1);
}

void RtuLine::settle(FailureKind kind) {
    switch (kind) {
    case FailureKind::Timeout:
        stop_.wait_for(std::chrono::milliseconds(config_.response_timeout_ms));
        modbus_flush(context_);
        break;
    case FailureKind::Crc:
    case FailureKind::Other:
        // Whatever follows a garbled frame ends within the 3.5-character silence.
        stop_.wait_for(frame_silence());
        modbus_flush(context_);
        break;
    case FailureKind::PortLost:
        close();
        break;
    case FailureKind::Exception:
        break; // a complete, valid answer: nothing to clear
    }
    last_exchange_end_ = std::chrono::steady_clock::now();
}

} // namespace site
