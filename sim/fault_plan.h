// Which fault, if any, the simulator injects into the answer to one request.
// Draws come from a generator seeded with the run's seed, so a run is the same for
// the same seed and the same sequence of requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace unit_sim {

enum class Fault { None, Timeout, Exception, BadCrc, Late };

struct FaultRates {
    double timeouts = 0.0;   // no answer at all
    double exceptions = 0.0; // exception answer (server device busy)
    double bad_crc = 0.0;    // answer with a corrupted CRC
    double late = 0.0;       // answer delayed by the run's late_ms
};

// What a real line does to frames besides, each drawn on its own: an adapter
// handing back what the master sends, noise ahead of an answer, an answer in
// pieces (a USB adapter's latency timer).
struct WireFaultRates {
    double echo = 0.0;  // the request handed back, whole, before anything else
    double noise = 0.0; // 1-4 bytes ahead of an answer: 0x00s, 0xFFs or a broken frame's tail
    double split = 0.0; // the answer in 2 or 3 pieces, 2-16 ms apart
};

// One piece of an answer and the gap before it (none before the first).
struct AnswerPiece {
    std::vector<std::uint8_t> bytes;
    std::chrono::microseconds gap{0};
};

class FaultPlan {
public:
    FaultPlan(std::uint64_t seed, FaultRates rates, WireFaultRates wire = {});
    Fault next();

    // The wire's faults come from a generator of their own: a seed's answer faults
    // are the same with them or without.
    bool echo() { return wire_draw() < wire_.echo; }
    // `answer` with noise ahead, or as it is; true if noise was added.
    bool add_noise(std::vector<std::uint8_t>& answer);
    // `answer` in pieces, or in one.
    std::vector<AnswerPiece> pieces(std::vector<std::uint8_t> answer);

private:
    double wire_draw();

    std::mt19937_64 generator_;
    FaultRates rates_;
    std::mt19937_64 wire_generator_;
    WireFaultRates wire_;
};

} // namespace unit_sim
