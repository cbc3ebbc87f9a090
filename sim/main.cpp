// unit-sim: a simulated KPX7040_R4 unit (or several, at different slave addresses)
// answering Modbus RTU reads on a pseudo-terminal linked at --link PATH.
//
//   unit-sim --link /tmp/kpx-line0 --address 1 --address 2 --seed 7 --pace 9600
//
// Faults are injected per request with the given probabilities; runs are the
// same for the same seed. SIGINT/SIGTERM stop it and remove the link.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fault_plan.h"
#include "frame_reader.h"
#include "pty_link.h"
#include "sim_options.h"
#include "simulated_unit.h"
#include "wire_time.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_stop_signal(int) { g_stop = 1; }

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

// Without pacing a frame still ends at a short silence (microseconds).
constexpr long kUnpacedSilenceUs = 2000;

struct Counts {
    unsigned long requests = 0;
    unsigned long timeouts = 0;
    unsigned long exceptions = 0;
    unsigned long bad_crc = 0;
    unsigned long late = 0;
    unsigned long ignored = 0; // frames for addresses nobody here serves
};

bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string address_list(const std::vector<int>& addresses) {
    std::string text;
    for (int address : addresses) text += (text.empty() ? "" : ",") + std::to_string(address);
    return text;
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
        std::fputs(kSimUsage, stdout);
        return 0;
    }
    install_stop_handlers();

    std::map<int, std::unique_ptr<SimulatedUnit>> units;
    for (int address : options.addresses) {
        auto unit = std::make_unique<SimulatedUnit>(address, options.seed);
        if (!unit->ready()) {
            std::fprintf(stderr, "unit-sim: cannot set up the Modbus server for address %d\n",
                         address);
            return 1;
        }
        units.emplace(address, std::move(unit));
    }
    PtyLink line;
    if (!line.open(options.link, error)) {
        std::fprintf(stderr, "unit-sim: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "unit-sim: address %s on %s, linked at %s, seed %u\n",
                 address_list(options.addresses).c_str(), line.device_path().c_str(),
                 options.link.c_str(), static_cast<unsigned>(options.seed));

    FaultPlan faults(options.seed, options.faults);
    const auto silence = options.pace_baud > 0 ? frame_silence(options.pace_baud)
                                               : std::chrono::microseconds(kUnpacedSilenceUs);
    FrameReader reader(line.master_fd(), silence);
    Counts counts;
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> reply;
    while (reader.next(request, g_stop)) {
        const auto found = request.empty() ? units.end() : units.find(request[0]);
        if (found == units.end()) {
            ++counts.ignored; // another unit's frame, or the broadcast address
            continue;
        }
        ++counts.requests;
        const Fault fault = faults.next();
        if (!found->second->answer(request, fault, reply)) {
            if (fault == Fault::Timeout) ++counts.timeouts;
            continue;
        }
        if (fault == Fault::Exception) ++counts.exceptions;
        if (fault == Fault::BadCrc) ++counts.bad_crc;
        auto delay = std::chrono::microseconds(options.delay_ms * 1000);
        if (fault == Fault::Late) {
            ++counts.late;
            delay += std::chrono::microseconds(options.late_ms * 1000);
        }
        if (options.pace_baud > 0) {
            delay += exchange_wire_time(request.size(), reply.size(), options.pace_baud);
        }
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        if (g_stop) break;
        if (!write_all(line.master_fd(), reply)) {
            std::perror("unit-sim: cannot write to the line");
            break;
        }
    }

    unsigned long sweeps = 0;
    unsigned long rejected = 0;
    for (const auto& entry : units) {
        sweeps += entry.second->sweep();
        rejected += entry.second->rejected();
    }
    std::fprintf(stderr,
                 "unit-sim: %lu requests, %lu sweeps, %lu rejected; injected %lu timeouts, "
                 "%lu exceptions, %lu bad CRCs, %lu late answers\n",
                 counts.requests, sweeps, rejected, counts.timeouts, counts.exceptions,
                 counts.bad_crc, counts.late);
    return 0;
}
