// What the simulated KPX7040_R4 holds in its registers during one sweep. Shared by
// unit-sim and the tests, so both sides agree on every byte of a record.
//
// Holding registers 0x0100..0x0C22 exist. The first register of each block (0x100 * k)
// holds the sweep number, the second the block number k, so a record mixed from two
// sweeps is visible. Of the others, a few per block are measurements that move from
// sweep to sweep; the rest hold steady, a function of (seed, address, register), as a
// real unit's settings and counters mostly do between two polls.
#pragma once

#include <cstdint>

namespace unit_sim {

inline constexpr int kFirstRegister = 0x0100;
inline constexpr int kLastRegister = 0x0C22;
inline constexpr int kRegisterCount = kLastRegister - kFirstRegister + 1;
inline constexpr int kBlocks = 12;
inline constexpr int kBlockRegisters = 35;
inline constexpr int kChangingPerBlock = 4;

// Value of `reg` (kFirstRegister..kLastRegister) in sweep `sweep`.
std::uint16_t register_value(std::uint32_t seed, int address, std::uint32_t sweep, int reg);

// Whether `reg` is one of its block's measurements, whose value differs from one
// sweep to the next; the sweep number register changes too, the block number not.
bool register_changes(int reg);

// Block k (1..12) of a sweep as it goes on the wire: 35 registers, high byte first.
void block_bytes(std::uint32_t seed, int address, std::uint32_t sweep, int block,
                 std::uint8_t out[2 * kBlockRegisters]);

} // namespace unit_sim
