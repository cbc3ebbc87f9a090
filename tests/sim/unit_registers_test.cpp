// The registers of the simulated unit: sweep and block numbers, a few measurements
// that move every sweep, the rest steady and particular to the unit.
#include <gtest/gtest.h>

#include "unit_registers.h"

namespace sim_test {
namespace {

using unit_sim::register_changes;
using unit_sim::register_value;

// Places 0 and 1 of a block hold the sweep and block numbers and are checked by value, so the
// count of measurements starts at place 2.
TEST(UnitRegistersTest, EachBlockHasAHandfulOfMeasurementsAndSteadyValuesOtherwise) {
    for (int block = 1; block <= unit_sim::kBlocks; ++block) {
        const int first = block << 8;
        EXPECT_FALSE(register_changes(first + 1)) << "the block number holds";
        int changing = 0;
        for (int i = 2; i < unit_sim::kBlockRegisters; ++i) changing += register_changes(first + i);
        EXPECT_EQ(changing, unit_sim::kChangingPerBlock) << "block " << block;
        // Starts at 1 because each sweep is compared with the one before, down to sweep 0.
        for (std::uint32_t sweep = 1; sweep <= 40; ++sweep) {
            EXPECT_EQ(register_value(5, 2, sweep, first), sweep);
            EXPECT_EQ(register_value(5, 2, sweep, first + 1), block);
            for (int i = 2; i < unit_sim::kBlockRegisters; ++i) {
                const auto now = register_value(5, 2, sweep, first + i);
                const auto before = register_value(5, 2, sweep - 1, first + i);
                // Demands both directions: a steady register must repeat, and a measurement must
                // differ from the sweep before in every one of the 40, so a swing that rests for a
                // sweep fails.
                EXPECT_EQ(now != before, register_changes(first + i))
                    << "block " << block << " register " << i << " sweep " << sweep;
            }
        }
    }
}

TEST(UnitRegistersTest, MeasurementsSwingNearTheirSteadyValue) {
    for (int reg = unit_sim::kFirstRegister; reg <= unit_sim::kLastRegister; ++reg) {
        if (!register_changes(reg)) continue;
        const int base = register_value(8, 1, 0, reg);
        for (std::uint32_t sweep = 1; sweep <= 64; ++sweep) {
            // The cast keeps the step small when a value wraps past 16 bits: from 65530 to 4 the
            // difference is -65526, which becomes 10.
            const int step = static_cast<std::int16_t>(register_value(8, 1, sweep, reg) - base);
            EXPECT_LE(std::abs(step), 64) << std::hex << reg << std::dec << " sweep " << sweep;
        }
    }
}

TEST(UnitRegistersTest, SteadyValuesDependOnSeedAndAddress) {
    int same_address = 0;
    int same_seed = 0;
    int values = 0;
    for (int reg = unit_sim::kFirstRegister; reg <= unit_sim::kLastRegister; ++reg) {
        // Skips the sweep and block numbers, which are equal for any seed, and the register
        // numbers between blocks that belong to none.
        if ((reg & 0xFF) < 2 || (reg & 0xFF) >= unit_sim::kBlockRegisters) continue;
        ++values;
        same_address += register_value(3, 1, 7, reg) == register_value(3, 2, 7, reg);
        same_seed += register_value(3, 1, 7, reg) == register_value(4, 1, 7, reg);
    }
    EXPECT_EQ(values, unit_sim::kBlocks * (unit_sim::kBlockRegisters - 2));
    // Two matches are tolerated, as unrelated 16-bit values can coincide.
    EXPECT_LE(same_address, 2);
    EXPECT_LE(same_seed, 2);
}

TEST(UnitRegistersTest, BlockBytesAreTheRegistersHighByteFirst) {
    std::uint8_t bytes[2 * unit_sim::kBlockRegisters];
    // Sweep 300 is 0x012C, so its bytes 0x01 and 0x2C differ and swapping them would fail.
    unit_sim::block_bytes(11, 4, 300, 7, bytes);
    for (int i = 0; i < unit_sim::kBlockRegisters; ++i) {
        const unsigned value = register_value(11, 4, 300, 0x0700 + i);
        EXPECT_EQ(bytes[2 * i], value >> 8) << i;
        EXPECT_EQ(bytes[2 * i + 1], value & 0xFF) << i;
    }
    EXPECT_EQ(bytes[0], 300 >> 8);
    EXPECT_EQ(bytes[1], 300 & 0xFF);
    EXPECT_EQ(bytes[3], 7);
}

} // namespace
} // namespace sim_test
