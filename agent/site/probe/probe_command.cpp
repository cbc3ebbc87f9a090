/*
 * Finds the units on one serial port and writes a site configuration for them. A device of the
 * plug-in is first asked which read it would send, scan_line then tries that read at the planned
 * settings and addresses, and the units that gave registers get one full round of a device, timed
 * block by block. Scan and sweeps run as one piece of work and fill a single Probe; a signal does
 * no more than request the shared StopSignal, which both look at between reads. When the work is
 * over, report turns the Probe into log lines and the text for standard output.
 */
#include "probe/probe_command.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>
#include <json/writer.h>

#include "agent/plugin_library.h"
#include "base/agent_log.h"
#include "base/signal_wait.h"
#include "base/stdout_to_stderr.h"
#include "line/line_transport.h"
#include "line/port_kind.h"
#include "line/rtu_line.h"
#include "probe/line_scan.h"
#include "probe/probe_options.h"
#include "probe/scan_progress.h"
#include "services/site_services.h"
#include "sp_modbus.h"

namespace site {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSweepTimeoutMs = 500; // the configuration's default: a sweep is timed, not rushed
constexpr int kMinSuggestedTimeoutMs = 50;
constexpr int kFirstAddress = 1; // Modbus slave addresses
constexpr int kLastAddress = 247;

// One read of a sweep, answered or not. A failed read has its time in took as well, so code that
// uses the times must look at failure first.
struct BlockTime {
    int start = 0;
    int count = 0;
    std::chrono::microseconds took{0};
    std::string failure; // empty: answered
    bool sooner_than_wire = false; // a simulator that answers at once, not a wire
};

// When line_error is set the device's round never ran: blocks is empty, and complete and total_ms
// keep their defaults.
struct Sweep {
    ScanAnswer unit;
    std::uint32_t data_id = 0;
    std::vector<BlockTime> blocks;
    bool complete = false; // the device completed its round
    long long total_ms = 0;
    std::string line_error;
};

struct Probe {
    ScanResult scan;
    std::vector<Sweep> sweeps;
};

int refuse(const std::string& problem) {
    log_line("site-agent: %s", problem.c_str());
    return 1;
}

long long ms_since(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// The data id the configuration proposes for the unit at `address`.
std::uint32_t proposed_data_id(int address) { return static_cast<std::uint32_t>(1000 + address); }

double ms(std::chrono::microseconds took) { return static_cast<double>(took.count()) / 1000.0; }

// One round of the device on `line`: RefreshStatus and every read it asks for.
void sweep_unit(RtuLine& line, SPModbus& device, Sweep& sweep, StopSignal& stop) {
    SiteServices services(nullptr, nullptr);
    LineTransport transport;
    // The device is lent pointers to two locals of this function, so both are set back to null at
    // the end; otherwise the device would keep pointers to objects that are gone.
    device.services_ = &services;
    device.transport_ = &transport;
    device.data_id_ = sweep.data_id;
    device.InitSetting(Json::Value(Json::objectValue));
    const auto started = Clock::now();
    device.RefreshStatus();
    const RtuLine::Micros wait = std::chrono::milliseconds(line.config().response_timeout_ms);
    // take() is called anew after each delivery, so reads the device asks for while it handles an
    // answer or a failure are sent in this same loop. The sweep ends when no request is left.
    while (const auto request = transport.take()) {
        std::uint8_t bytes[2 * 125];
        RtuLine::Micros took{0};
        const int code = line.read_registers(sweep.unit.address, request->start, request->count,
                                             bytes, wait, took);
        // The read under way is neither delivered nor recorded after a stop; the blocks before it
        // stay in the sweep.
        if (stop.requested()) break;
        BlockTime block{request->start, request->count, took, "",
                        took < line.least_answer_time(request->count)};
        if (code == 0) {
            request->device->deliver_answer(bytes, static_cast<unsigned>(2 * request->count));
        } else {
            const ExchangeFailure failure = classify_failure(code);
            block.failure = failure.reason;
            request->device->deliver_failure(code);
            line.settle(failure.kind, true);
        }
        sweep.blocks.push_back(block);
    }
    // Measured around the whole loop, so it also holds the pauses before requests and the device's
    // own work, and can exceed the sum of the block times.
    sweep.total_ms = ms_since(started);
    // Complete means that at least one record was published; a failed read does not by itself make
    // the round incomplete.
    sweep.complete = services.published() > 0;
    device.transport_ = nullptr;
    device.services_ = nullptr;
}

// Units that gave registers, each once, at the first setting it answered at.
std::vector<ScanAnswer> units_found(const ScanResult& scan) {
    std::vector<ScanAnswer> units;
    for (const ScanAnswer& answer : scan.answers) {
        // An exception does not make the address known: a unit that gives an exception at one
        // setting and registers at a later one is listed at the later one. With registers at both,
        // the setting tried first wins.
        if (!answer.exception.empty()) continue;
        const bool known = std::any_of(units.begin(), units.end(), [&](const ScanAnswer& unit) {
            return unit.address == answer.address;
        });
        if (!known) units.push_back(answer);
    }
    return units;
}

// A scan that was stopped gets no sweeps, and suggested_timeout_ms then falls back on the times of
// the scan itself. A stop during the sweeps keeps those already made, with the one under way.
void run_probe(const ProbeOptions& options, const PluginLibrary& plugin, const ScanPlan& plan,
               Probe& probe, StopSignal& stop, ScanProgress& progress) {
    probe.scan = scan_line(plan, stop, progress);
    if (probe.scan.stopped || !probe.scan.line_error.empty()) return;
    std::vector<ScanAnswer> units = units_found(probe.scan);
    for (std::size_t i = 0; i < units.size() && !stop.requested(); ++i) {
        Sweep sweep;
        sweep.unit = units[i];
        sweep.data_id = proposed_data_id(units[i].address);
        log_line("probe: one sweep of address %d at %s", units[i].address,
                 setting_text(units[i].setting).c_str());
        LineConfig config;
        config.name = "probe";
        config.port = options.port;
        config.parity = units[i].setting.parity;
        config.data_bits = kScanDataBits;
        config.stop_bits = units[i].setting.stop_bits;
        // With a timeout option of 100 a sweep waits 500 ms, with 800 it waits 800. The short wait
        // of the scan could turn slow blocks into failures, whose times the suggested timeout
        // leaves out.
        config.response_timeout_ms = std::max(kSweepTimeoutMs, options.timeout_ms);
        config.pause_ms = kScanPauseMs;
        // A desk simulator may answer at once; the order of answers is still kept.
        config.answer_time_check = AnswerTimeCheck::Off;
        config.echo = probe.scan.echo;
        RtuLine line(config, units[i].setting.baud, stop);
        std::string error;
        std::string device_error;
        // A new device for each unit, so that no state from one unit's round is carried into the
        // next.
        std::unique_ptr<SPModbus> device = plugin.create_device(device_error);
        if (!line.open(error)) {
            sweep.line_error = error;
        } else if (device == nullptr) {
            sweep.line_error = device_error;
        } else {
            sweep_unit(line, *device, sweep, stop);
        }
        probe.sweeps.push_back(std::move(sweep));
    }
}

// Twice the slowest answer seen on the setting, in steps of 10 ms.
int suggested_timeout_ms(const Probe& probe, const SerialSetting& setting) {
    std::chrono::microseconds slowest{0};
    bool swept = false;
    for (const Sweep& sweep : probe.sweeps) {
        if (!(sweep.unit.setting == setting)) continue;
        for (const BlockTime& block : sweep.blocks) {
            // The time of a failed read may be no more than the wait that ran out, so it says
            // nothing of how slow the answers are.
            if (!block.failure.empty()) continue;
            swept = true;
            slowest = std::max(slowest, block.took);
        }
    }
    if (!swept) { // no sweep (stopped early): the first reads' times
        for (const ScanAnswer& answer : probe.scan.answers) {
            if (answer.setting == setting) {
                slowest = std::max(slowest, answer.took);
            }
        }
    }
    // In microseconds, a slowest answer of 61200 gives (122400 + 9999) / 10000 = 13, so 130 ms.
    // One of 12000 gives 30 ms, which the clamp lifts to 50; the upper bound is one minute.
    const long long suggested = (2 * slowest.count() + 9999) / 10000 * 10; // ms, up to 10
    return static_cast<int>(std::clamp<long long>(suggested, kMinSuggestedTimeoutMs, 60000));
}

// Answers that came sooner than the wire allows: a line that "answer_time_check"
// would refuse, so the configuration turns the check off. On a pseudo-terminal
// the check is off already ("auto"): the key is left out.
bool answered_sooner_than_wire(const Probe& probe, const std::string& port,
                               const SerialSetting& setting) {
    if (is_pseudo_terminal(port)) return false;
    for (const Sweep& sweep : probe.sweeps) {
        if (!(sweep.unit.setting == setting)) continue;
        for (const BlockTime& block : sweep.blocks) {
            // sweep_unit may set the mark on a failed read too, so the test for an empty failure
            // is needed: just an answer shows how fast the line is.
            if (block.failure.empty() && block.sooner_than_wire) return true;
        }
    }
    return false;
}

// The line and units of `setting` as a site configuration.
std::string fragment(const Probe& probe, const std::string& port, const SerialSetting& setting) {
    std::string units;
    for (const ScanAnswer& unit : units_found(probe.scan)) {
        if (!(unit.setting == setting)) continue;
        units += std::string(units.empty() ? "" : ",\n") +
                 "    {\"line\": \"line1\", \"address\": " + std::to_string(unit.address) +
                 ", \"data_id\": " + std::to_string(proposed_data_id(unit.address)) + "}";
    }
    // The port name is free text and is quoted as JSON, so that a quote or backslash in it cannot
    // break the file. The keys for echo and the answer time check appear just when the probe saw a
    // need for them.
    return "{\n  \"lines\": [\n    {\"name\": \"line1\", \"port\": " +
           Json::valueToQuotedString(port.c_str()) + ", \"baud\": " + std::to_string(setting.baud) +
           ", \"parity\": \"" + parity_name(setting.parity) + "\", \"stop_bits\": " +
           std::to_string(setting.stop_bits) + ", \"response_timeout_ms\": " +
           std::to_string(suggested_timeout_ms(probe, setting)) +
           (probe.scan.echo ? ", \"echo\": true" : "") +
           (answered_sooner_than_wire(probe, port, setting) ? ", \"answer_time_check\": false" : "") +
           "}\n  ],\n  \"units\": [\n" +
           units + "\n  ]\n}\n";
}

// Why nothing answered, from how the tries failed.
std::string diagnosis(const ScanResult& scan) {
    const unsigned long timeouts = scan.failures[static_cast<int>(FailureKind::Timeout)];
    // In these tries something came in that made no valid answer. One of them is enough to change
    // the diagnosis from a silent line to a wrong setting: 3 CRC errors and 244 timeouts give "3
    // of 247 tries got CRC errors or garbage (244 timed out)".
    const unsigned long garbled = scan.failures[static_cast<int>(FailureKind::Crc)] +
                                  scan.failures[static_cast<int>(FailureKind::Other)];
    if (garbled == 0) {
        return "all " + std::to_string(timeouts) +
               " tries timed out: nothing on the line, or the wrong port";
    }
    return std::to_string(garbled) + " of " + std::to_string(scan.tries) +
           " tries got CRC errors or garbage (" + std::to_string(timeouts) +
           " timed out): a wrong baud rate or parity, or swapped A/B wires";
}

// The addresses outside first-last: "1 and 7-247"; empty when none.
std::string addresses_outside(int first, int last) {
    const auto range = [](int low, int high) {
        return low == high ? std::to_string(low) : std::to_string(low) + "-" + std::to_string(high);
    };
    std::string text;
    if (first > kFirstAddress) text = range(kFirstAddress, first - 1);
    if (last < kLastAddress) text += (text.empty() ? "" : " and ") + range(last + 1, kLastAddress);
    return text;
}

// After a scan in which nothing answered: what else could be tried.
std::string untried_line(const ProbeLists& lists, const ScanPlan& plan) {
    std::string untried = untried_text(lists);
    const std::string addresses = addresses_outside(plan.first_address, plan.last_address);
    if (!addresses.empty()) {
        untried += (untried.empty() ? "" : ", ") + std::string("addresses ") + addresses +
                   " (--address " + std::to_string(kFirstAddress) + "-" +
                   std::to_string(kLastAddress) + ")";
    }
    return "nothing answered at " + tried_text(lists) + "; " +
           (untried.empty() ? "every standard setting and address was tried"
                            : "not tried: " + untried);
}

// Units that answered only after their try had given up, once each: slow, not missing.
void report_late(const ScanResult& scan) {
    std::vector<int> named;
    for (const LateScanAnswer& late : scan.late) {
        // Address and setting must both match: a unit that answered in time at one setting and
        // late at another is still named. The list of those named goes by address alone, so the
        // first late answer gives the time shown.
        const bool answered_in_time =
            std::any_of(scan.answers.begin(), scan.answers.end(), [&](const ScanAnswer& answer) {
                return answer.address == late.address && answer.setting == late.setting;
            });
        if (answered_in_time ||
            std::find(named.begin(), named.end(), late.address) != named.end()) {
            continue;
        }
        named.push_back(late.address);
        log_line("address %d answered %lld ms late: try a longer --timeout-ms", late.address,
                 static_cast<long long>(late.late.count() / 1000));
    }
}

// The report on standard error; the configuration fragment, if any unit gave its
// registers, in `configuration`.
void report(const Probe& probe, const ScanPlan& plan, const ProbeLists& lists,
            std::string& configuration) {
    const ScanResult& scan = probe.scan;
    log_line("probe of %s: %lu of %lu tries (read of %d registers at 0x%04X, addresses %d-%d)",
             plan.port.c_str(), scan.tries, scan.total, plan.count, plan.start,
             plan.first_address, plan.last_address);
    log_line("  failed: %lu timeouts, %lu CRC errors, %lu garbled",
             scan.failures[static_cast<int>(FailureKind::Timeout)],
             scan.failures[static_cast<int>(FailureKind::Crc)],
             scan.failures[static_cast<int>(FailureKind::Other)]);
    if (scan.stopped) log_line("  stopped before the end: what was found so far");
    report_late(scan);
    if (scan.answers.empty()) {
        if (!scan.late.empty()) return; // the unit is there: it was not given the time
        log_line("no unit answered: %s", diagnosis(scan).c_str());
        // A stopped scan did not get through its own plan, so a line saying that nothing answered
        // at those settings would claim too much.
        if (!scan.stopped) log_line("%s", untried_line(lists, plan).c_str());
        return;
    }
    log_line("answered:");
    for (const ScanAnswer& answer : scan.answers) {
        log_line("  address %d at %s in %.1f ms%s%s", answer.address,
                 setting_text(answer.setting).c_str(), ms(answer.took),
                 answer.exception.empty() ? "" : ": ", answer.exception.c_str());
    }
    for (const Sweep& sweep : probe.sweeps) {
        const std::string unit = "sweep of address " + std::to_string(sweep.unit.address) +
                                 " at " + setting_text(sweep.unit.setting) + ": ";
        if (!sweep.line_error.empty()) {
            log_line("%snot run: %s", unit.c_str(), sweep.line_error.c_str());
            continue;
        }
        log_line("%s%s in %lld ms", unit.c_str(),
                 sweep.complete ? "round complete" : "round not complete", sweep.total_ms);
        for (const BlockTime& block : sweep.blocks) {
            // The joined failure text is a temporary that lives until the log_line call returns; a
            // pointer to it kept from an earlier statement would dangle.
            log_line("  read of %d registers at 0x%04X: %s%.1f ms", block.count, block.start,
                     block.failure.empty() ? "" : (block.failure + " after ").c_str(),
                     ms(block.took));
        }
    }
    const std::vector<ScanAnswer> units = units_found(scan);
    // The configuration stays empty here, so probe_line writes nothing to standard output and
    // returns 1.
    if (units.empty()) {
        log_line("no unit gave its registers: every answer was an exception (another model, "
                 "or a busy unit)");
        return;
    }
    // One port runs at one setting: the configuration takes the first unit's.
    const SerialSetting& setting = units.front().setting;
    for (const ScanAnswer& unit : units) {
        if (unit.setting == setting) continue;
        log_line("not configured: address %d answered only at %s (the line runs at %s)",
                 unit.address, setting_text(unit.setting).c_str(),
                 setting_text(setting).c_str());
    }
    log_line("configuration on standard output (response_timeout_ms: twice the slowest answer, "
             "at least %d ms)",
             kMinSuggestedTimeoutMs);
    configuration = fragment(probe, plan.port, setting);
}

} // namespace

int probe_line(const ProbeOptions& options) {
    // Standard output carries the configuration alone: the plug-in's own lines go
    // to standard error with the agent's.
    StdoutToStderr output;
    // Locals are destroyed in reverse order: declared before the devices, the library outlives the
    // objects whose code it holds, and declared after the redirection, it goes while that is still
    // in place.
    PluginLibrary plugin;
    std::string error;
    if (!plugin.load(options.plugin, error)) return refuse(error);
    ScanPlan plan;
    plan.port = options.port;
    plan.first_address = options.first_address;
    plan.last_address = options.last_address;
    plan.timeout_ms = options.timeout_ms;
    plan.likely_addresses.assign(std::begin(kLikelyAddresses), std::end(kLikelyAddresses));
    plan.first = options.first;
    ProbeLists lists;
    {
        // What the device reads first: the read its RefreshStatus issues.
        std::unique_ptr<SPModbus> device = plugin.create_device(error);
        if (device == nullptr) return refuse(error);
        LineTransport transport;
        // Nothing is sent here: the transport just collects what the device asks for, and the
        // first request taken becomes the read that the scan tries at every address.
        device->transport_ = &transport;
        device->RefreshStatus();
        const auto request = transport.take();
        // Set back before the returns below: the transport is declared after the device and so is
        // destroyed before it.
        device->transport_ = nullptr;
        if (!request) return refuse("plug-in " + options.plugin + ": the device asked for no read");
        plan.start = request->start;
        plan.count = request->count;
        if (options.bauds.empty() && device->baud_rate_ <= 0) {
            return refuse("no --baud given and the device has no baud rate of its own");
        }
        lists = lists_to_try(options, device->baud_rate_);
        plan.settings = combinations(lists);
    }

    StopSignal stop;
    Probe probe;
    std::string failure;
    StderrProgress sink;
    ScanProgress progress(sink, stderr_is_terminal());
    progress.describe(tried_text(lists) + ", addresses " + std::to_string(plan.first_address) +
                      "-" + std::to_string(plan.last_address));
    // The scan runs on a thread of its own; SIGINT/SIGTERM ask it to stop with what
    // it has found.
    const auto work = [&] {
        // An exception that left a thread's function would end the process through std::terminate,
        // so its text is carried out in failure and refused after the work.
        try {
            run_probe(options, plugin, plan, probe, stop, progress);
        } catch (const std::exception& caught) {
            failure = caught.what();
        }
    };
    const auto on_signal = [&](int number) {
        // A second signal changes nothing: the stop is already asked for, and the note is not
        // repeated.
        if (stop.requested()) return;
        progress.note(std::string("probe: ") + (number == SIGINT ? "SIGINT" : "SIGTERM") +
                      ": stopping with what was found");
        stop.request();
    };
    // The lines below read probe and failure without a lock, so they rely on the work having ended
    // when this call returns.
    work_while_taking_signals({SIGINT, SIGTERM}, work, on_signal);
    if (!failure.empty()) return refuse("probe stopped by an error: " + failure);
    // A port lost halfway ends here without a report, even when units had been found before.
    if (!probe.scan.line_error.empty()) return refuse(probe.scan.line_error);
    std::string configuration;
    report(probe, plan, lists, configuration);
    if (!configuration.empty() && !output.write_original(configuration, error)) {
        return refuse("the configuration could not be written: " + error);
    }
    // Exceptions and late answers do not count as units found: a probe that met nothing else
    // returns 1, and a stopped one returns 0 if a unit had given its registers.
    return units_found(probe.scan).empty() ? 1 : 0;
}

} // namespace site
