#include "fault_plan.h"

#include <algorithm>

namespace unit_sim {

namespace {
// 53 random bits to [0, 1): unlike the standard distributions, the same on
// every standard library.
double unit_draw(std::mt19937_64& generator) {
    return static_cast<double>(generator() >> 11) * 0x1.0p-53;
}
} // namespace

FaultPlan::FaultPlan(std::uint64_t seed, FaultRates rates, WireFaultRates wire)
    : generator_(seed), rates_(rates), wire_generator_(seed ^ 0x9E3779B97F4A7C15ULL), wire_(wire) {}

double FaultPlan::wire_draw() { return unit_draw(wire_generator_); }

bool FaultPlan::add_noise(std::vector<std::uint8_t>& answer) {
    if (!(wire_draw() < wire_.noise) || answer.size() < 4) return false;
    const std::size_t count = 1 + wire_generator_() % 4;
    std::vector<std::uint8_t> noise;
    switch (wire_generator_() % 3) {
    case 0: noise.assign(count, 0x00); break; // a line idling low as the driver turns
    case 1: noise.assign(count, 0xFF); break; // a glitch read as a start bit
    default:
        // A broken frame's tail: the end of a frame like this one, data and CRC.
        noise.assign(answer.end() - static_cast<std::ptrdiff_t>(count), answer.end());
        break;
    }
    answer.insert(answer.begin(), noise.begin(), noise.end());
    return true;
}

std::vector<AnswerPiece> FaultPlan::pieces(std::vector<std::uint8_t> answer) {
    std::vector<AnswerPiece> pieces;
    if (!(wire_draw() < wire_.split) || answer.size() < 3) {
        pieces.push_back({std::move(answer), {}});
        return pieces;
    }
    // Cuts anywhere inside the frame, the first byte alone included.
    const std::size_t cuts = 1 + wire_generator_() % 2;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < cuts; ++i) at.push_back(1 + wire_generator_() % (answer.size() - 1));
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    std::size_t from = 0;
    for (std::size_t cut : at) {
        const auto gap = pieces.empty() ? std::chrono::microseconds(0)
                                        : std::chrono::microseconds(2000 + wire_generator_() % 14001);
        pieces.push_back({{answer.begin() + static_cast<std::ptrdiff_t>(from),
                           answer.begin() + static_cast<std::ptrdiff_t>(cut)}, gap});
        from = cut;
    }
    pieces.push_back({{answer.begin() + static_cast<std::ptrdiff_t>(from), answer.end()},
                      std::chrono::microseconds(2000 + wire_generator_() % 14001)});
    return pieces;
}

Fault FaultPlan::next() {
    const double draw = unit_draw(generator_);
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
