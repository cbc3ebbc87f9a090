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

std::uint64_t steady_key(std::uint32_t seed, int address, int reg) {
    std::uint64_t key = mix(seed);
    key = mix(key ^ static_cast<std::uint64_t>(address));
    return mix(key ^ static_cast<std::uint64_t>(reg));
}

// A slow swing around the register's steady value: one step a sweep up to four
// steps away and back, so two sweeps in a row never read the same.
constexpr int kSwing[] = {0, 1, 2, 3, 4, 3, 2, 1, 0, -1, -2, -3, -4, -3, -2, -1};
constexpr std::uint32_t kSwingLength = sizeof kSwing / sizeof kSwing[0];
} // namespace

bool register_changes(int reg) {
    // Spread over the block, and not the same places in every block.
    const int block = reg >> 8;
    const int offset = reg & 0xFF;
    for (int j = 0; j < kChangingPerBlock; ++j) {
        if (offset == 2 + (block + 8 * j) % (kBlockRegisters - 2)) return true;
    }
    return false;
}

std::uint16_t register_value(std::uint32_t seed, int address, std::uint32_t sweep, int reg) {
    const int offset = reg & 0xFF;
    if (offset == 0) return static_cast<std::uint16_t>(sweep);
    if (offset == 1) return static_cast<std::uint16_t>(reg >> 8);
    const std::uint64_t key = steady_key(seed, address, reg);
    const auto steady = static_cast<std::uint16_t>(key);
    if (!register_changes(reg)) return steady;
    const auto phase = static_cast<std::uint32_t>(key >> 16) % kSwingLength;
    const int step = 1 + static_cast<int>((key >> 24) % 8);
    return static_cast<std::uint16_t>(steady + step * kSwing[(sweep + phase) % kSwingLength]);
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
