#include "probe/line_scan.h"

#include <algorithm>
#include <chrono>

#include "line/rtu_line.h"

namespace site {

namespace {

// The request (8 bytes, 11 bits a character at most) is still on the wire when
// libmodbus starts waiting for the answer.
int request_wire_ms(long baud) { return static_cast<int>((8L * 11 * 1000 + baud - 1) / baud); }

void take_late_answers(RtuLine& line, const SerialSetting& setting, ScanResult& result) {
    for (const RtuLine::LateAnswer& late : line.take_late_answers()) {
        result.late.push_back(
            {setting, late.address, late.after - line.exchange_wire_time(late.count)});
    }
}

} // namespace

bool operator==(const SerialSetting& a, const SerialSetting& b) {
    return a.baud == b.baud && a.parity == b.parity && a.stop_bits == b.stop_bits;
}

std::string setting_text(const SerialSetting& setting) {
    return std::to_string(setting.baud) + " " + std::to_string(kScanDataBits) + setting.parity +
           std::to_string(setting.stop_bits);
}

namespace {

// One setting and the addresses tried at it, with the line open once.
struct ScanPass {
    SerialSetting setting;
    std::vector<int> addresses;
    bool quick = false; // a pass of the likely addresses: a short wait for late answers
};

std::vector<ScanPass> passes_of(const ScanPlan& plan) {
    std::vector<int> likely;
    for (int address : plan.likely_addresses) {
        if (address >= plan.first_address && address <= plan.last_address &&
            std::find(likely.begin(), likely.end(), address) == likely.end()) {
            likely.push_back(address);
        }
    }
    const bool range_is_likely =
        static_cast<int>(likely.size()) == plan.last_address - plan.first_address + 1;
    // With one setting, or nothing else in the range, the order is the same.
    if (plan.settings.size() < 2 || range_is_likely) likely.clear();
    std::vector<ScanPass> passes;
    if (!likely.empty()) {
        for (const SerialSetting& setting : plan.settings) {
            passes.push_back({setting, likely, true});
        }
    }
    for (const SerialSetting& setting : plan.settings) {
        ScanPass pass{setting, {}, false};
        for (int address = plan.first_address; address <= plan.last_address; ++address) {
            if (std::find(likely.begin(), likely.end(), address) == likely.end()) {
                pass.addresses.push_back(address);
            }
        }
        passes.push_back(std::move(pass));
    }
    return passes;
}

} // namespace

ScanResult scan_line(const ScanPlan& plan, StopSignal& stop, ScanListener& listener) {
    ScanResult result;
    const int addresses = plan.last_address - plan.first_address + 1;
    result.total = static_cast<unsigned long>(addresses) * plan.settings.size();
    bool go_on = true; // false: stopped, the first unit found, or the port is gone
    for (const ScanPass& pass : passes_of(plan)) {
        if (!go_on) break;
        const SerialSetting& setting = pass.setting;
        LineConfig config;
        config.name = "probe";
        config.port = plan.port;
        config.parity = setting.parity;
        config.data_bits = kScanDataBits;
        config.stop_bits = setting.stop_bits;
        config.response_timeout_ms = plan.timeout_ms + request_wire_ms(setting.baud);
        config.pause_ms = kScanPauseMs;
        // A desk simulator may answer at once; the order of answers is still kept.
        config.answer_time_check = AnswerTimeCheck::Off;
        // An adapter that hands back what it sends is told by its first try.
        config.echo = true;
        RtuLine line(config, setting.baud, stop);
        if (!line.open(result.line_error)) break;
        const RtuLine::Micros wait = std::chrono::milliseconds(config.response_timeout_ms);
        for (std::size_t i = 0; go_on && i < pass.addresses.size(); ++i) {
            const int address = pass.addresses[i];
            std::uint8_t bytes[2 * 125];
            RtuLine::Micros took{0};
            const int code =
                line.read_registers(address, plan.start, plan.count, bytes, wait, took);
            if (stop.requested()) { // the try in progress, if any, is not counted
                result.stopped = true;
                go_on = false;
                break;
            }
            ++result.tries;
            const ExchangeFailure failure = classify_failure(code);
            if (code == 0 || failure.kind == FailureKind::Exception) {
                result.answers.push_back(
                    {setting, address, took, code == 0 ? std::string() : failure.reason});
                if (code == 0 && plan.first) {
                    result.first_found = true;
                    go_on = false;
                }
            } else {
                ++result.failures[static_cast<int>(failure.kind)];
                line.settle(failure.kind, true);
                if (failure.kind == FailureKind::PortLost) {
                    result.line_error = "port " + plan.port + " lost: " + failure.reason;
                    go_on = false;
                }
            }
            take_late_answers(line, setting, result);
            result.echo = result.echo || line.echo_heard();
            listener.tried(result, setting);
        }
        // The last tries' answers may still be on their way: a slow unit is worth a
        // second. A pass of the likely addresses waits twice a try's wait, so that
        // many settings tried first cost little.
        if (go_on) {
            line.listen(pass.quick ? 2 * wait
                                   : std::max<RtuLine::Micros>(2 * wait, std::chrono::seconds(1)));
            take_late_answers(line, setting, result);
        }
    }
    listener.finish(result);
    return result;
}

} // namespace site
