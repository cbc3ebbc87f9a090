#include "unit_registers.h"

namespace unit_sim {

namespace {
// splitmix64 finaliser: cheap, well mixed and the same on every platform.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}
} // namespace

std::uint16_t register_value(std::uint32_t seed, int address, std::uint32_t sweep, int reg) {
    const int offset = reg & 0xFF;
    if (offset == 0) return static_cast<std::uint16_t>(sweep);
    if (offset == 1) return static_cast<std::uint16_t>(reg >> 8);
    std::uint64_t key = mix(seed);
    key = mix(key ^ static_cast<std::uint64_t>(address));
    key = mix(key ^ sweep);
    key = mix(key ^ static_cast<std::uint64_t>(reg));
    return static_cast<std::uint16_t>(key);
}

void block_bytes(std::uint32_t seed, int address, std::uint32_t sweep, int block,
                 std::uint8_t out[2 * kBlockRegisters]) {
    for (int i = 0; i < kBlockRegisters; ++i) {
        const std::uint16_t value = register_value(seed, address, sweep, (block << 8) + i);
        out[2 * i] = static_cast<std::uint8_t>(value >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(value & 0xFF);
    }
}

} // namespace unit_sim
