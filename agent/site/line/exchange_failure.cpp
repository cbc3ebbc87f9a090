/*
 * Sorts an error code from a failed exchange into a FailureKind and a reason for the log.
 * classify_failure() tests the line's own codes first, then timeout and CRC, then the range of
 * Modbus exceptions, then the errno values of a lost port; what is left becomes Other with the
 * library's text. The kind is coarse, so a caller that must tell the line's own codes apart has to
 * look at the code that is kept beside it.
 */
#include "line/exchange_failure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <modbus.h>

namespace site {

namespace {

const char* exception_name(int exception) {
    switch (exception) {
    case MODBUS_EXCEPTION_ILLEGAL_FUNCTION: return "illegal function";
    case MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS: return "illegal data address";
    case MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE: return "illegal data value";
    case MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE: return "server device failure";
    case MODBUS_EXCEPTION_ACKNOWLEDGE: return "acknowledge";
    case MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY: return "server device busy";
    case MODBUS_EXCEPTION_NEGATIVE_ACKNOWLEDGE: return "negative acknowledge";
    case MODBUS_EXCEPTION_MEMORY_PARITY: return "memory parity error";
    case MODBUS_EXCEPTION_GATEWAY_PATH: return "gateway path unavailable";
    case MODBUS_EXCEPTION_GATEWAY_TARGET: return "gateway target failed to respond";
    default: return "unknown exception";
    }
}

// Errors after which the port itself is gone: an unplugged USB adapter gives EIO
// on write and end of file (ECONNRESET from libmodbus) on read.
bool port_gone(int code) {
    switch (code) {
    case EIO: case ENXIO: case ENODEV: case EBADF: case ECONNRESET: case EPIPE: case ENOENT:
        return true;
    default:
        return false;
    }
}

// classify_failure() takes codes just above MODBUS_ENOBASE for exceptions, and an exception code
// is one byte. Offsets above 255 keep the line's own codes out of that range, and the rising order
// keeps them distinct.
static_assert(kAnswerNotForRead - MODBUS_ENOBASE > 255 && kAnswerTooSoon > kAnswerNotForRead &&
                  kAnswerEcho > kAnswerTooSoon,
              "beyond libmodbus's own codes");

} // namespace

ExchangeFailure classify_failure(int code) {
    ExchangeFailure failure;
    failure.code = code;
    if (code == kAnswerNotForRead || code == kAnswerTooSoon) {
        failure.kind = FailureKind::Other;
        failure.reason = code == kAnswerNotForRead ? "an answer that matches no read"
                                                   : "an answer sooner than the line allows";
    } else if (code == kAnswerEcho) {
        failure.kind = FailureKind::Other;
        failure.reason = "the line hands back what it sends: set \"echo\": true";
    } else if (code == ETIMEDOUT) {
        failure.kind = FailureKind::Timeout;
        failure.reason = "timeout";
    } else if (code == EMBBADCRC) {
        failure.kind = FailureKind::Crc;
        failure.reason = "CRC error";
    } else if (code > MODBUS_ENOBASE && code <= EMBXGTAR) {
        // The offset from MODBUS_ENOBASE is the exception code itself: EMBXILADD gives 2, hence
        // "exception 0x02 (illegal data address)".
        const int exception = code - MODBUS_ENOBASE;
        char text[80];
        std::snprintf(text, sizeof text, "exception 0x%02X (%s)", static_cast<unsigned>(exception),
                      exception_name(exception));
        failure.kind = FailureKind::Exception;
        failure.reason = text;
    } else if (port_gone(code)) {
        failure.kind = FailureKind::PortLost;
        failure.reason = std::string("port lost (") + std::strerror(code) + ")";
    } else {
        failure.kind = FailureKind::Other;
        // Above MODBUS_ENOBASE the library refused what it received; below it the code is an errno
        // value from a failed system call. modbus_strerror() words both.
        failure.reason = std::string(code > MODBUS_ENOBASE ? "bad answer (" : "failed (") +
                         modbus_strerror(code) + ")";
    }
    return failure;
}

const char* failure_kind_name(FailureKind kind) {
    switch (kind) {
    case FailureKind::Timeout: return "timeout";
    case FailureKind::Crc: return "CRC error";
    case FailureKind::Exception: return "exception";
    case FailureKind::PortLost: return "port lost";
    case FailureKind::Other: return "other";
    }
    // The switch has no default, so a compiler can warn when a new kind lacks its word; this
    // return covers a value outside the enumerators.
    return "other";
}

} // namespace site
