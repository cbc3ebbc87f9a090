// One serial line driven by libmodbus as an RTU master. Exchanges are synchronous:
// one request, then its answer or a failure, before the next request goes out.
// The port is checked (exists, is a terminal) before libmodbus opens it, and can be
// closed after it is lost and opened again later.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "exchange_failure.h"
#include "site_config.h"
#include "stop_signal.h"

struct _modbus;

namespace site {

class RtuLine {
public:
    RtuLine(const LineConfig& config, long baud, StopSignal& stop);
    ~RtuLine();
    RtuLine(const RtuLine&) = delete;
    RtuLine& operator=(const RtuLine&) = delete;

    // On failure: false, one line in `error`, and the errno value in open_error_code().
    bool open(std::string& error);
    void close();
    bool is_open() const { return open_; }
    int open_error_code() const { return open_error_code_; }

    using Micros = std::chrono::microseconds;

    // Reads `count` holding registers of slave `address` into `bytes` (2 * count,
    // high byte first, as on the wire), allowing `wait` for the answer to begin.
    // Returns 0, or libmodbus's error code; `took` gets the exchange's time.
    int read_registers(int address, int start, int count, std::uint8_t* bytes, Micros wait,
                       Micros& took);

    // After a failed exchange, so that nothing of it is taken for the next read.
    // A timeout drops whatever arrives until the line has been silent for as long
    // as the answer of `count` registers takes on the wire plus a margin (or, not
    // `adaptive`, waits one more response timeout and flushes); a garbled answer
    // waits out the end-of-frame silence; a lost port is closed.
    void settle(FailureKind kind, int count, bool adaptive);

    // Wire time of a read of `count` registers: request and answer with their
    // 3.5-character silences, in the line's character format.
    Micros exchange_wire_time(int count) const;

    const LineConfig& config() const { return config_; }
    const std::string& name() const { return config_.name; }
    const std::string& port() const { return config_.port; }
    long baud() const { return baud_; }

private:
    bool fail_open(int code, std::string message, std::string& error);
    // Wire time of count_in_halves / 2 characters in the line's format.
    Micros characters(long count_in_halves) const;
    // Reads and drops input until none has come for `quiet`.
    void drain_until_quiet(Micros quiet);

    LineConfig config_;
    long baud_;
    StopSignal& stop_;
    _modbus* context_ = nullptr;
    bool open_ = false;
    int open_error_code_ = 0;
    std::chrono::steady_clock::time_point last_exchange_end_{};
};

} // namespace site
