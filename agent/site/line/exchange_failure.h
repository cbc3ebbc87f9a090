// What a failed Modbus exchange was, in words a person reads in the log, from
// libmodbus's error code (an errno value or one of its own EMB... codes).
#pragma once

#include <string>

namespace site {

// The line's own codes beside libmodbus's: a frame of the unit that cannot be
// this read's answer. The unit may still answer the read, so it is asked again.
inline constexpr int kAnswerNotForRead = 112345678 + 1001; // no read of that length waits
inline constexpr int kAnswerTooSoon = 112345678 + 1002;    // sooner than its wire time
inline constexpr int kAnswerEcho = 112345678 + 1003;       // our own request, handed back

enum class FailureKind { Timeout, Crc, Exception, PortLost, Other };
inline constexpr int kFailureKinds = 5;

struct ExchangeFailure {
    int code = 0; // what the device sees in modbus_error_
    FailureKind kind = FailureKind::Other;
    std::string reason; // e.g. "timeout", "exception 0x02 (illegal data address)"
};

ExchangeFailure classify_failure(int code);

// "timeout", "CRC error", "exception", "port lost", "other": the summary's words.
const char* failure_kind_name(FailureKind kind);

} // namespace site
