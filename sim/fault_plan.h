// Which fault, if any, the simulator injects into the answer to one request.
// Draws come from a generator seeded with the run's seed, so a run is the same for
// the same seed and the same sequence of requests.
#pragma once

#include <cstdint>
#include <random>

namespace unit_sim {

enum class Fault { None, Timeout, Exception, BadCrc, Late };

struct FaultRates {
    double timeouts = 0.0;   // no answer at all
    double exceptions = 0.0; // exception answer (server device busy)
    double bad_crc = 0.0;    // answer with a corrupted CRC
    double late = 0.0;       // answer delayed by the run's late_ms
};

class FaultPlan {
public:
    FaultPlan(std::uint64_t seed, FaultRates rates);
    Fault next();

private:
    std::mt19937_64 generator_;
    FaultRates rates_;
};

} // namespace unit_sim
