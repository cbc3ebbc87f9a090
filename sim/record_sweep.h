// Whether a record's twelve blocks are one sweep of a simulated unit, each block in
// its place: the check that every benchmark and fault run makes of its records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace unit_sim {

inline constexpr int kRecordBlocksBytes = 12 * 70;

// The sweep whose registers `blocks` (840 bytes, block 1 first) hold, byte for
// byte; none when they are not all of one sweep of (seed, address) and in place.
std::optional<std::uint32_t> sweep_of_blocks(std::uint32_t seed, int address,
                                             const std::uint8_t* blocks);

// A record as the publish file and the history's exports write it: two hex digits
// a byte. False (and `bytes` unspecified) on anything else.
bool bytes_from_hex(const std::string& hex, std::vector<std::uint8_t>& bytes);

// Sweeps of one unit's records in publishing order: each must be newer than the
// one before (a whole record a sweep late would hold one sweep, but an old one).
class SweepOrder {
public:
    // False when `sweep` is not newer than the sweep before it.
    bool next(std::uint32_t sweep);

private:
    std::optional<std::uint32_t> previous_;
};

} // namespace unit_sim
