#include "record_sweep.h"

#include <cstdlib>
#include <cstring>

#include "unit_registers.h"

namespace unit_sim {

std::optional<std::uint32_t> sweep_of_blocks(std::uint32_t seed, int address,
                                             const std::uint8_t* blocks) {
    constexpr int kBlockBytes = 2 * kBlockRegisters;
    // Block 1 names its sweep in its first register, high byte first.
    const std::uint32_t sweep = (static_cast<std::uint32_t>(blocks[0]) << 8) | blocks[1];
    for (int block = 1; block <= kBlocks; ++block) {
        std::uint8_t expected[kBlockBytes];
        block_bytes(seed, address, sweep, block, expected);
        if (std::memcmp(blocks + kBlockBytes * (block - 1), expected, kBlockBytes) != 0) {
            return std::nullopt;
        }
    }
    return sweep;
}

bool bytes_from_hex(const std::string& hex, std::vector<std::uint8_t>& bytes) {
    if (hex.size() % 2 != 0) return false;
    bytes.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = hex.substr(i, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2) return false;
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return true;
}

bool SweepOrder::next(std::uint32_t sweep) {
    // The register holds the sweep's low 16 bits: newer is ahead by less than half the range.
    const bool newer = !previous_ || static_cast<std::uint16_t>(sweep - *previous_ - 1) < 0x8000;
    previous_ = sweep;
    return newer;
}

} // namespace unit_sim
