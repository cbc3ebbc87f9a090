/*
 * Probes a serial line in two passes and prints the findings with a configuration to match.
 * probe_line loads the plug-in and takes the first read its device asks for as the question of the
 * scan plan; run_probe scans with it, then sweeps each unit found with a device of its own. Both
 * passes fill one Probe and watch one StopSignal, so a stop keeps what was collected so far.
 * print_report runs only after that work is over, and earlier errors leave through refuse.
 */
#include "probe_command.h"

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
#include "agent_log.h"
#include "line_scan.h"
#include "line_transport.h"
#include "rtu_line.h"
#include "signal_wait.h"
#include "site_services.h"
#include "sp_modbus.h"

namespace site {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSweepTimeoutMs = 500; // the configuration's default: a sweep is timed, not rushed
// Lower limit of the suggested timeout. A slowest answer of 8 ms would otherwise suggest 20 ms,
// leaving little room for a unit that is busy for a moment.
constexpr int kMinSuggestedTimeoutMs = 50;

// One read of a sweep. `took` is set for a failed read too, so look at `failure` before using it
// as an answer time.
struct BlockTime {
    int start = 0;
    int count = 0;
    std::chrono::microseconds took{0};
    std::string failure; // empty: answered
    bool sooner_than_wire = false; // a simulator that answers at once, not a wire
};

// What one device did with one unit. When line_error is set the sweep never ran, and the blocks,
// the total and `complete` keep their initial values.
struct Sweep {
    ScanAnswer unit;
    std::uint32_t data_id = 0;
    std::vector<BlockTime> blocks;
    bool complete = false; // the device completed its round
    long long total_ms = 0;
    std::string line_error;
};

// Filled by run_probe and read by the report. There may be fewer sweeps than units, or none, after
// a stop.
struct Probe {
    ScanResult scan;
    std::vector<Sweep> sweeps;
};

// Returns the exit status, so that a caller can log the problem and leave in one statement.
int refuse(const std::string& problem) {
    log_line("site-agent: %s", problem.c_str());
    return 1;
}

long long ms_since(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

bool same_setting(const SerialSetting& a, const SerialSetting& b) {
    return a.baud == b.baud && a.parity == b.parity;
}

// The data id the configuration proposes for the unit at `address`.
std::uint32_t proposed_data_id(int address) { return static_cast<std::uint32_t>(1000 + address); }

double ms(std::chrono::microseconds took) { return static_cast<double>(took.count()) / 1000.0; }

// One round of the device on `line`: RefreshStatus and every read it asks for.
void sweep_unit(RtuLine& line, SPModbus& device, Sweep& sweep, StopSignal& stop) {
    SiteServices services(nullptr, nullptr);
    LineTransport transport;
    // Services, transport and data id are in place before InitSetting and RefreshStatus, which run
    // the plug-in's own code.
    device.services_ = &services;
    device.transport_ = &transport;
    device.data_id_ = sweep.data_id;
    device.InitSetting(Json::Value(Json::objectValue));
    const auto started = Clock::now();
    device.RefreshStatus();
    const RtuLine::Micros wait = std::chrono::milliseconds(line.config().response_timeout_ms);
    // RefreshStatus leaves its reads in the transport and this loop carries them out one by one.
    // take is called again after each delivery, so a read the device adds on receiving an answer
    // is served in the same round.
    while (const auto request = transport.take()) {
        // Room for 125 registers of two bytes, the most a Modbus read of registers can return.
        std::uint8_t bytes[2 * 125];
        RtuLine::Micros took{0};
        const int code = line.read_registers(sweep.unit.address, request->start, request->count,
                                             bytes, wait, took);
        // A read during which a stop came in is neither delivered nor recorded, since its result
        // and time may reflect the stop and not the unit.
        if (stop.requested()) break;
        BlockTime block{request->start, request->count, took, "",
                        took < line.least_answer_time(request->count)};
        if (code == 0) {
            request->device->deliver_answer(bytes, static_cast<unsigned>(2 * request->count));
        } else {
            const ExchangeFailure failure = classify_failure(code);
            // A failed read still becomes a block, with its reason and the time it took, and the
            // device is told of it as it would be of an answer.
            block.failure = failure.reason;
            request->device->deliver_failure(code);
            line.settle(failure.kind, true);
        }
        sweep.blocks.push_back(block);
    }
    sweep.total_ms = ms_since(started);
    // The device counts as having completed its round if it published anything through the
    // services.
    sweep.complete = services.published() > 0;
    // The device belongs to the caller and outlives this function, while both objects are locals,
    // so the pointers must not stay behind.
    device.transport_ = nullptr;
    device.services_ = nullptr;
}

// Units that gave registers, each once, at the first setting it answered at.
std::vector<ScanAnswer> units_found(const ScanResult& scan) {
    std::vector<ScanAnswer> units;
    for (const ScanAnswer& answer : scan.answers) {
        // Skipped before the address is noted: a unit that sent an exception at 9600 and registers
        // at 19200 is listed at 19200.
        if (!answer.exception.empty()) continue;
        const bool known = std::any_of(units.begin(), units.end(), [&](const ScanAnswer& unit) {
            return unit.address == answer.address;
        });
        if (!known) units.push_back(answer);
    }
    return units;
}

void run_probe(const ProbeOptions& options, const PluginLibrary& plugin, const ScanPlan& plan,
               Probe& probe, StopSignal& stop) {
    probe.scan = scan_line(plan, stop);
    // After a stop or a line error nothing is swept; suggested_timeout_ms then falls back on the
    // times of the scan.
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
        // A --timeout above the default wins: 800 gives 800, while 100 gives 500.
        config.response_timeout_ms = std::max(kSweepTimeoutMs, options.timeout_ms);
        config.pause_ms = kScanPauseMs;
        // A desk simulator may answer at once; the order of answers is still kept.
        config.answer_time_check = false;
        // Each unit gets a new line and a new device: settings may differ between units, and
        // nothing one device remembers reaches the next sweep.
        RtuLine line(config, units[i].setting.baud, stop);
        std::string error;
        std::string device_error;
        std::unique_ptr<SPModbus> device = plugin.create_device(device_error);
        // An error opening the line takes precedence over one creating the device. Either is kept
        // in the sweep for the report, and the loop goes on to the next unit.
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
        if (!same_setting(sweep.unit.setting, setting)) continue;
        for (const BlockTime& block : sweep.blocks) {
            // The time of a failed read, such as a timeout, does not tell how fast the unit
            // answers.
            if (!block.failure.empty()) continue;
            swept = true;
            slowest = std::max(slowest, block.took);
        }
    }
    // This also covers sweeps in which every read failed. Exceptions count here, as they are timed
    // answers too.
    if (!swept) { // no sweep (stopped early): the first reads' times
        for (const ScanAnswer& answer : probe.scan.answers) {
            if (same_setting(answer.setting, setting)) {
                slowest = std::max(slowest, answer.took);
            }
        }
    }
    // The count is in microseconds and 10000 of them make one step. A slowest answer of 37 ms
    // gives (74000 + 9999) / 10000 = 8 steps, so 80 ms.
    const long long suggested = (2 * slowest.count() + 9999) / 10000 * 10; // ms, up to 10
    // The bounds also keep the value within an int.
    return static_cast<int>(std::clamp<long long>(suggested, kMinSuggestedTimeoutMs, 60000));
}

// Answers that came sooner than the wire allows: a line that "answer_time_check"
// would refuse, so the configuration turns the check off.
bool answered_sooner_than_wire(const Probe& probe, const SerialSetting& setting) {
    // Only the reads of sweeps are looked at, and a single early one is enough. Without a sweep
    // the result is false and the configuration leaves the setting out.
    for (const Sweep& sweep : probe.sweeps) {
        if (!same_setting(sweep.unit.setting, setting)) continue;
        for (const BlockTime& block : sweep.blocks) {
            if (block.failure.empty() && block.sooner_than_wire) return true;
        }
    }
    return false;
}

// The line and units of `setting` as a site configuration.
std::string fragment(const Probe& probe, const std::string& port, const SerialSetting& setting) {
    std::string units;
    // Takes units by the same comparison print_report uses for its "not configured" lines, so each
    // unit found appears in exactly one of the two places.
    for (const ScanAnswer& unit : units_found(probe.scan)) {
        if (!same_setting(unit.setting, setting)) continue;
        units += std::string(units.empty() ? "" : ",\n") +
                 "    {\"line\": \"line1\", \"address\": " + std::to_string(unit.address) +
                 ", \"data_id\": " + std::to_string(proposed_data_id(unit.address)) + "}";
    }
    // The port is free text from the command line, so it is quoted by the JSON library, which
    // escapes quotes and backslashes.
    return "{\n  \"lines\": [\n    {\"name\": \"line1\", \"port\": " +
           Json::valueToQuotedString(port.c_str()) + ", \"baud\": " + std::to_string(setting.baud) +
           ", \"parity\": \"" + parity_name(setting.parity) + "\", \"response_timeout_ms\": " +
           std::to_string(suggested_timeout_ms(probe, setting)) +
           (answered_sooner_than_wire(probe, setting) ? ", \"answer_time_check\": false" : "") +
           "}\n  ],\n  \"units\": [\n" +
           units + "\n  ]\n}\n";
}

// Why nothing answered, from how the tries failed.
std::string diagnosis(const ScanResult& scan) {
    // `failures` is indexed by FailureKind, with one counter for each kind.
    const unsigned long timeouts = scan.failures[static_cast<int>(FailureKind::Timeout)];
    const unsigned long garbled = scan.failures[static_cast<int>(FailureKind::Crc)] +
                                  scan.failures[static_cast<int>(FailureKind::Other)];
    // A single garbled try is enough to change the verdict, because bytes that arrive mean
    // something is on the wire. With 12 CRC errors and 3 others in 494 tries, the text says "15 of
    // 494 tries".
    if (garbled == 0) {
        return "all " + std::to_string(timeouts) +
               " tries timed out: nothing on the line, or the wrong port";
    }
    return std::to_string(garbled) + " of " + std::to_string(scan.tries) +
           " tries got CRC errors or garbage (" + std::to_string(timeouts) +
           " timed out): a wrong baud rate or parity, or swapped A/B wires";
}

// Goes from the tries to the answers, the sweeps and the configuration, and ends early where
// nothing is left to report: without answers there are no sweeps, and without registers no
// configuration.
void print_report(const Probe& probe, const ScanPlan& plan) {
    const ScanResult& scan = probe.scan;
    std::printf("probe of %s: %lu of %lu tries (read of %d registers at 0x%04X, addresses %d-%d)\n",
                plan.port.c_str(), scan.tries, scan.total, plan.count, plan.start,
                plan.first_address, plan.last_address);
    std::printf("  failed: %lu timeouts, %lu CRC errors, %lu garbled\n",
                scan.failures[static_cast<int>(FailureKind::Timeout)],
                scan.failures[static_cast<int>(FailureKind::Crc)],
                scan.failures[static_cast<int>(FailureKind::Other)]);
    if (scan.stopped) std::printf("  stopped before the end: what was found so far\n");
    if (scan.answers.empty()) {
        std::printf("no unit answered: %s\n", diagnosis(scan).c_str());
        return;
    }
    std::printf("answered:\n");
    // Lists every answer, exceptions and repeated addresses included; units_found narrows them
    // down further below.
    for (const ScanAnswer& answer : scan.answers) {
        std::printf("  address %d at %s in %.1f ms%s%s\n", answer.address,
                    setting_text(answer.setting).c_str(), ms(answer.took),
                    answer.exception.empty() ? "" : ": ", answer.exception.c_str());
    }
    for (const Sweep& sweep : probe.sweeps) {
        std::printf("sweep of address %d at %s: ", sweep.unit.address,
                    setting_text(sweep.unit.setting).c_str());
        if (!sweep.line_error.empty()) {
            std::printf("not run: %s\n", sweep.line_error.c_str());
            continue;
        }
        std::printf("%s in %lld ms\n", sweep.complete ? "round complete" : "round not complete",
                    sweep.total_ms);
        for (const BlockTime& block : sweep.blocks) {
            // The joined failure text is a temporary, but it lives until the printf call has
            // ended, so the pointer taken from it stays valid that long.
            std::printf("  read of %d registers at 0x%04X: %s%.1f ms\n", block.count, block.start,
                        block.failure.empty() ? "" : (block.failure + " after ").c_str(),
                        ms(block.took));
        }
    }
    const std::vector<ScanAnswer> units = units_found(scan);
    if (units.empty()) {
        std::printf("no unit gave its registers: every answer was an exception (another model, "
                    "or a busy unit)\n");
        return;
    }
    // One port runs at one setting: the configuration takes the first unit's.
    const SerialSetting& setting = units.front().setting;
    for (const ScanAnswer& unit : units) {
        if (same_setting(unit.setting, setting)) continue;
        std::printf("not configured: address %d answered only at %s (the line runs at %s)\n",
                    unit.address, setting_text(unit.setting).c_str(),
                    setting_text(setting).c_str());
    }
    std::printf("configuration (response_timeout_ms: twice the slowest answer, at least %d ms):"
                "\n%s",
                kMinSuggestedTimeoutMs, fragment(probe, plan.port, setting).c_str());
}

} // namespace

int probe_line(const ProbeOptions& options) {
    // Declared first so that it outlives the devices created from it, whose code lies in the
    // plug-in.
    PluginLibrary plugin;
    std::string error;
    if (!plugin.load(options.plugin, error)) return refuse(error);
    ScanPlan plan;
    plan.port = options.port;
    plan.first_address = options.first_address;
    plan.last_address = options.last_address;
    plan.timeout_ms = options.timeout_ms;
    {
        // What the device reads first: the read its RefreshStatus issues.
        std::unique_ptr<SPModbus> device = plugin.create_device(error);
        if (device == nullptr) return refuse(error);
        LineTransport transport;
        device->transport_ = &transport;
        // Nothing is sent here: the transport only collects the request. Scanning with the
        // device's own first read shows whether a unit gives the registers this plug-in needs.
        device->RefreshStatus();
        const auto request = transport.take();
        // Cleared before any of the returns below, because the transport, declared after the
        // device, is destroyed before it.
        device->transport_ = nullptr;
        if (!request) return refuse("plug-in " + options.plugin + ": the device asked for no read");
        plan.start = request->start;
        plan.count = request->count;
        std::vector<long> bauds = options.bauds;
        // A rate of zero or less counts as none; it matters only when no --baud was given.
        if (bauds.empty() && device->baud_rate_ <= 0) {
            return refuse("no --baud given and the device has no baud rate of its own");
        }
        if (bauds.empty()) bauds.push_back(device->baud_rate_);
        // Rates 9600 and 19200 with parities N and E give 9600 N, 9600 E, 19200 N, 19200 E. The
        // order matters beyond speed: the first unit found sets the line's configuration.
        for (long baud : bauds) {
            for (char parity : options.parities) plan.settings.push_back({baud, parity});
        }
    }

    StopSignal stop;
    Probe probe;
    std::string failure;
    // The scan runs on a thread of its own; SIGINT/SIGTERM ask it to stop with what
    // it has found.
    const auto work = [&] {
        // An exception that left a thread's function would end the process, so its text is kept
        // and reported once the work is over.
        try {
            run_probe(options, plugin, plan, probe, stop);
        } catch (const std::exception& caught) {
            failure = caught.what();
        }
    };
    const auto on_signal = [&](int number) {
        // A repeated signal is ignored, as the stop is already on its way.
        if (stop.requested()) return;
        log_line("probe: %s: stopping with what was found", number == SIGINT ? "SIGINT" : "SIGTERM");
        stop.request();
    };
    work_while_taking_signals({SIGINT, SIGTERM}, work, on_signal);
    // After an exception or a line error there is no report, even if some units had answered; a
    // stop by signal does reach it.
    if (!failure.empty()) return refuse("probe stopped by an error: " + failure);
    if (!probe.scan.line_error.empty()) return refuse(probe.scan.line_error);
    std::fflush(stdout); // the plug-in's lines first
    print_report(probe, plan);
    // An address that sent only exceptions is listed in the report but does not count here, so the
    // status is then 1.
    return units_found(probe.scan).empty() ? 1 : 0;
}

} // namespace site
