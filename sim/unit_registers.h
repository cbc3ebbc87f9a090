// What the simulated KPX7040_R4 holds in its registers during one sweep. Shared by
// unit-sim and the tests, so both sides agree on every byte of a record.
//
// Holding registers 0x0100..0x0C22 exist. The first register of each block (0x100 * k)
// holds the sweep number, the second the block number k; all others are a function
// of (seed, address, sweep, register), so values change every sweep and a record
// mixed from two sweeps is visible.
#pragma once

#include <cstdint>

namespace unit_sim {

inline constexpr int kFirstRegister = 0x0100;
inline constexpr int kLastRegister = 0x0C22;
inline constexpr int kRegisterCount = kLastRegister - kFirstRegister + 1;
inline constexpr int kBlocks = 12;
inline constexpr int kBlockRegisters = 35;

// Value of `reg` (kFirstRegister..kLastRegister) in sweep `sweep`.
std::uint16_t register_value(std::uint32_t seed, int address, std::uint32_t sweep, int reg);

// Block k (1..12) of a sweep as it goes on the wire: 35 registers, high byte first.
void block_bytes(std::uint32_t seed, int address, std::uint32_t sweep, int block,
                 std::uint8_t out[2 * kBlockRegisters]);

} // namespace unit_sim
