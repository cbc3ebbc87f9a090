#include "fault_plan.h"

namespace unit_sim {

FaultPlan::FaultPlan(std::uint64_t seed, FaultRates rates) : generator_(seed), rates_(rates) {}

Fault FaultPlan::next() {
    // 53 random bits to [0, 1): unlike the standard distributions, the same on
    // every standard library.
    const double draw = static_cast<double>(generator_() >> 11) * 0x1.0p-53;
    double bound = rates_.timeouts;
    if (draw < bound) return Fault::Timeout;
    bound += rates_.exceptions;
    if (draw < bound) return Fault::Exception;
    bound += rates_.bad_crc;
    if (draw < bound) return Fault::BadCrc;
    bound += rates_.late;
    if (draw < bound) return Fault::Late;
    return Fault::None;
}

} // namespace unit_sim
