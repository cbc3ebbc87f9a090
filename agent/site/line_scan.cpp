/*
 * Tries one register read at the addresses of a range, setting by setting, with a line opened anew
 * for each setting, and gathers the answers and the kinds of failure in one ScanResult. A stop, a
 * port that cannot be opened or a lost port ends the scan early, and the result then holds what
 * was gathered so far. Progress is logged after an answer and otherwise about once a second.
 */
#include "line_scan.h"

#include <chrono>

#include "agent_log.h"
#include "rtu_line.h"

namespace site {

namespace {

using Clock = std::chrono::steady_clock;

// The request (8 bytes, 11 bits a character at most) is still on the wire when
// libmodbus starts waiting for the answer.
int request_wire_ms(long baud) { return static_cast<int>((8L * 11 * 1000 + baud - 1) / baud); }

std::string found_text(const ScanResult& result) {
    std::string text;
    for (const ScanAnswer& answer : result.answers) {
        text += (text.empty() ? "" : ", ") + std::string("address ") +
                std::to_string(answer.address) + " at " + setting_text(answer.setting);
    }
    return text.empty() ? "none yet" : text;
}

void report_progress(const ScanResult& result) {
    log_line("probe: %lu of %lu tried; found: %s", result.tries, result.total,
             found_text(result).c_str());
}

} // namespace

std::string setting_text(const SerialSetting& setting) {
    return std::to_string(setting.baud) + " " + std::to_string(kScanDataBits) + setting.parity +
           std::to_string(kScanStopBits);
}

ScanResult scan_line(const ScanPlan& plan, StopSignal& stop) {
    ScanResult result;
    // Both ends count: 1 to 247 is 247 addresses, which with 4 settings makes a total of 988
    // tries.
    const int addresses = plan.last_address - plan.first_address + 1;
    result.total = static_cast<unsigned long>(addresses) * plan.settings.size();
    auto last_report = Clock::now();
    for (const SerialSetting& setting : plan.settings) {
        LineConfig config;
        config.name = "probe";
        config.port = plan.port;
        config.parity = setting.parity;
        config.data_bits = kScanDataBits;
        config.stop_bits = kScanStopBits;
        // At 9600 baud the request takes 88000 / 9600 ms, rounded up to 10, so a timeout of 100
        // becomes 110.
        config.response_timeout_ms = plan.timeout_ms + request_wire_ms(setting.baud);
        config.pause_ms = kScanPauseMs;
        // A desk simulator may answer at once; the order of answers is still kept.
        config.answer_time_check = false;
        RtuLine line(config, setting.baud, stop);
        if (!line.open(result.line_error)) return result;
        const RtuLine::Micros wait = std::chrono::milliseconds(config.response_timeout_ms);
        for (int address = plan.first_address; address <= plan.last_address; ++address) {
            std::uint8_t bytes[2 * 125];
            RtuLine::Micros took{0};
            const int code =
                line.read_registers(address, plan.start, plan.count, bytes, wait, took);
            if (stop.requested()) { // the try in progress, if any, is not counted
                result.stopped = true;
                return result;
            }
            ++result.tries;
            const ExchangeFailure failure = classify_failure(code);
            // An exception also shows that a unit is at this address, so it is kept among the
            // answers with its reason; an empty reason marks registers.
            if (code == 0 || failure.kind == FailureKind::Exception) {
                result.answers.push_back(
                    {setting, address, took, code == 0 ? std::string() : failure.reason});
                report_progress(result);
                last_report = Clock::now();
            } else {
                ++result.failures[static_cast<int>(failure.kind)];
                line.settle(failure.kind, true);
                if (failure.kind == FailureKind::PortLost) {
                    result.line_error = "port " + plan.port + " lost: " + failure.reason;
                    return result;
                }
            }
            // Looked at between tries, so a report can come later than a second by the length of
            // one try.
            if (Clock::now() - last_report >= std::chrono::seconds(1)) {
                report_progress(result);
                last_report = Clock::now();
            }
        }
    }
    report_progress(result);
    return result;
}

} // namespace site
