// unit-sim: simulated KPX7040_R4 units (one per slave address) answering Modbus RTU
// reads on a pseudo-terminal linked at --link PATH, each unit busy on its own.
//
//   unit-sim --link /tmp/kpx-line0 --address 1 --address 2 --seed 7
//
// Each answer waits its request's and its own wire time at the settings the agent
// has set on the port, as a unit on a wire would; --pace off answers at once.
// Faults are injected per request with the given probabilities; runs are the
// same for the same seed. SIGUSR1 silences the units and brings them back;
// SIGINT, SIGTERM, SIGHUP and SIGPIPE stop it and remove the link.
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "fault_plan.h"
#include "frame_reader.h"
#include "line_loop.h"
#include "pty_link.h"
#include "sim_options.h"
#include "sim_signals.h"
#include "simulated_unit.h"
#include "unit_line.h"
#include "wire_time.h"

namespace {

std::string address_list(const std::vector<int>& addresses) {
    std::string text;
    for (int address : addresses) text += (text.empty() ? "" : ",") + std::to_string(address);
    return text;
}

void print_summary(const unit_sim::UnitLine& units, unsigned long other_settings) {
    const unit_sim::LineCounts& c = units.counts();
    std::fprintf(stderr,
                 "unit-sim: %lu requests, %lu sweeps, %lu rejected; injected %lu timeouts, "
                 "%lu exceptions, %lu bad CRCs, %lu late answers, %lu requests echoed, "
                 "%lu answers with noise ahead, %lu answers in pieces; %lu dropped while busy, "
                 "%lu unheard while silent, %lu frames at other serial settings\n",
                 c.requests, units.sweeps(), units.rejected(), c.timeouts, c.exceptions,
                 c.bad_crc, c.late, c.echoed, c.noisy, c.split, c.dropped, c.unheard,
                 other_settings);
}

} // namespace

int main(int argc, char** argv) {
    using namespace unit_sim;
    SimOptions options;
    std::string error;
    if (!parse_sim_options(argc, argv, options, error)) {
        std::fprintf(stderr, "unit-sim: %s\n%s", error.c_str(), kSimUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(sim_help().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::puts("unit-sim " UNIT_SIM_VERSION);
        return 0;
    }
    // Before the link exists: whoever sees it may signal at once.
    if (!install_sim_signals()) {
        std::perror("unit-sim: cannot take its signals");
        return 1;
    }

    std::map<int, std::unique_ptr<SimulatedUnit>> served;
    for (int address : options.addresses) {
        auto unit = std::make_unique<SimulatedUnit>(address, options.seed);
        if (!unit->ready()) {
            std::fprintf(stderr, "unit-sim: cannot set up the Modbus server for address %d\n",
                         address);
            return 1;
        }
        served.emplace(address, std::move(unit));
    }
    PtyLink port;
    if (!port.open(options.link, error)) {
        std::fprintf(stderr, "unit-sim: %s\n", error.c_str());
        return 1;
    }
    std::string pace = "paced at the port's settings";
    if (options.pace == Pace::Off) pace = "not paced";
    if (options.pace == Pace::Fixed) pace = "paced at " + std::to_string(options.pace_baud) + " 8N1";
    std::fprintf(stderr, "unit-sim: address %s on %s, linked at %s, seed %u, %s\n",
                 address_list(options.addresses).c_str(), port.device_path().c_str(),
                 options.link.c_str(), static_cast<unsigned>(options.seed), pace.c_str());

    LineTiming timing;
    timing.delay = std::chrono::milliseconds(options.delay_ms);
    timing.late = std::chrono::milliseconds(options.late_ms);
    timing.pace_baud = options.pace == Pace::Fixed ? options.pace_baud : 0;
    UnitLine units(std::move(served), FaultPlan(options.seed, options.faults, options.wire_faults), options.busy,
                   {options.late_addresses.begin(), options.late_addresses.end()}, timing);
    FrameReader reader(timing.pace_baud > 0 ? frame_silence(timing.pace_baud) : kUnpacedSilence);
    const bool every_unit = options.silence_addresses.empty();
    LineLoop loop(port, units, reader, options.settings,
                  every_unit ? options.addresses : options.silence_addresses, every_unit,
                  options.pace == Pace::Port);
    const bool stopped = loop.run();
    print_summary(units, loop.other_settings());
    return stopped ? 0 : 1;
}
