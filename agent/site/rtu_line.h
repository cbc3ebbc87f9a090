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

    // Reads `count` holding registers of slave `address` into `bytes` (2 * count,
    // high byte first, as on the wire). Returns 0, or libmodbus's error code.
    int read_registers(int address, int start, int count, std::uint8_t* bytes);

    // After a failed exchange: a timeout waits one more response time and drops
    // whatever arrived, so that a late answer is not taken for the next read; a
    // garbled answer waits out the end-of-frame silence; a lost port is closed.
    void settle(FailureKind kind);

    const std::string& name() const { return config_.name; }
    const std::string& port() const { return config_.port; }
    long baud() const { return baud_; }

private:
    bool fail_open(int code, std::string message, std::string& error);
    std::chrono::milliseconds frame_silence() const;

    LineConfig config_;
    long baud_;
    StopSignal& stop_;
    _modbus* context_ = nullptr;
    bool open_ = false;
    int open_error_code_ = 0;
    std::chrono::steady_clock::time_point last_exchange_end_{};
};

} // namespace site
