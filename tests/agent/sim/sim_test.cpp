// unit-sim against a libmodbus master in the test: what it answers, how its
// values change, and that its faults repeat for a seed.
#include <modbus.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>

#include "fault_plan.h"
#include "modbus_master.h"
#include "support/bench_fixture.h"
#include "unit_registers.h"
#include "wire_time.h"

namespace bench {
namespace {

using Master = sim_test::ModbusMaster;

class UnitSimTest : public BenchTest {
protected:
    // Outcome codes of 40 reads against a faulty simulator started with `seed`.
    std::vector<int> faulty_outcomes(const std::string& seed) {
        // Unpaced: only the injected faults may fail a read within the 50 ms wait.
        ChildProcess& sim = start_sim("line0", {"--pace", "off", "--address", "1", "--seed", seed,
                                                "--timeouts", "0.2", "--exceptions", "0.2",
                                                "--bad-crc", "0.2"});
        std::vector<int> codes;
        {
            Master master(path("line0"), 1, 50);
            EXPECT_TRUE(master.connected());
            for (int i = 0; i < 40; ++i) codes.push_back(master.read(0x0200, 35));
        }
        EXPECT_EQ(sim.stop(), 0);
        return codes;
    }
};

TEST_F(UnitSimTest, AnswersReadsOfTheUnitsRegistersOnly) {
    start_sim("line0", {"--address", "4"});
    // Paced at the port's speed: fast, so that a long read is in within the wait.
    Master master(path("line0"), 4, 200, 115200);
    ASSERT_TRUE(master.connected());
    const struct {
        int start;
        int count;
        int code;
    } reads[] = {
        {0x0100, 35, 0},        {0x0C00, 35, 0},        {0x0C22, 1, 0},
        {0x0100, 125, 0},       {0x00FF, 1, EMBXILADD}, {0x0C23, 1, EMBXILADD},
        {0x0C20, 4, EMBXILADD}, {0x0000, 10, EMBXILADD},
    };
    for (const auto& read : reads) {
        EXPECT_EQ(master.read(read.start, read.count), read.code)
            << std::hex << read.start << " x " << std::dec << read.count;
    }
    EXPECT_EQ(master.write(0x0100, 1), EMBXILFUN) << "the unit is read-only";

    Master stranger(path("line0"), 5, 200, 115200);
    ASSERT_TRUE(stranger.connected());
    EXPECT_EQ(stranger.read(0x0100, 35), ETIMEDOUT) << "nobody at address 5";
}

// Each read of block 1 starts a sweep; between sweeps the sweep number and each
// block's few measurements change, everything else holds steady, as on a unit.
TEST_F(UnitSimTest, EachReadOfBlockOneStartsASweepOfSteadyAndChangingValues) {
    start_sim("line0", {"--address", "1", "--address", "2", "--seed", "42"});
    constexpr std::uint32_t kSweeps = 3;
    // values[address - 1][sweep - 1][block - 1]
    std::vector<std::uint16_t> values[2][kSweeps][unit_sim::kBlocks];
    for (int address : {1, 2}) {
        Master master(path("line0"), address);
        ASSERT_TRUE(master.connected());
        for (std::uint32_t sweep = 1; sweep <= kSweeps; ++sweep) {
            for (int block = 1; block <= unit_sim::kBlocks; ++block) {
                auto& got = values[address - 1][sweep - 1][block - 1];
                ASSERT_EQ(master.read(block << 8, unit_sim::kBlockRegisters, &got), 0);
                EXPECT_EQ(got[0], sweep) << "block " << block;
                EXPECT_EQ(got[1], block);
                for (int i = 0; i < unit_sim::kBlockRegisters; ++i) {
                    ASSERT_EQ(got[i], unit_sim::register_value(42, address, sweep, (block << 8) + i))
                        << "address " << address << " block " << block << " register " << i;
                }
            }
        }
    }
    for (int block = 1; block <= unit_sim::kBlocks; ++block) {
        int changing = 0;
        int like_the_other_unit = 0;
        for (int i = 2; i < unit_sim::kBlockRegisters; ++i) {
            const bool changes = unit_sim::register_changes((block << 8) + i);
            changing += changes;
            for (std::uint32_t s = 1; s < kSweeps; ++s) {
                EXPECT_EQ(values[0][s][block - 1][i] != values[0][s - 1][block - 1][i], changes)
                    << "block " << block << " register " << i << " sweep " << s + 1;
            }
            like_the_other_unit += values[0][0][block - 1][i] == values[1][0][block - 1][i];
        }
        EXPECT_GE(changing, 2) << "block " << block;
        EXPECT_LE(changing, 8) << "block " << block;
        EXPECT_LE(like_the_other_unit, 1) << "units differ, block " << block;
    }
}

TEST_F(UnitSimTest, InjectedFaultsRepeatForTheSameSeed) {
    const auto first = faulty_outcomes("5");
    EXPECT_EQ(faulty_outcomes("5"), first);
    EXPECT_NE(faulty_outcomes("6"), first);
    for (int outcome : {0, ETIMEDOUT, static_cast<int>(EMBXSBUSY), static_cast<int>(EMBBADCRC)}) {
        EXPECT_NE(std::count(first.begin(), first.end(), outcome), 0)
            << "outcome " << outcome << " occurs in 40 draws";
    }
    for (int code : first) {
        EXPECT_TRUE(code == 0 || code == ETIMEDOUT || code == EMBXSBUSY || code == EMBBADCRC) << code;
    }
}

// At its defaults unit-sim answers after the exchange's wire time at the settings
// the master has set on the port, read at each request. Each setting's wire time
// is longer than the one before, so a pace that did not follow would be too soon.
TEST_F(UnitSimTest, ByDefaultPacingFollowsTheSettingsTheMasterSets) {
    start_sim("line0", {"--address", "1"});
    const struct {
        int baud;
        char parity;
        int stop_bits;
        int bits; // a character on the wire, as far as a pty shows it
    } settings[] = {{115200, 'N', 1, 10}, {9600, 'N', 1, 10}, {9600, 'O', 2, 12}, {1200, 'N', 1, 10}};
    for (const auto& s : settings) {
        Master master(path("line0"), 1, 2000, s.baud, s.parity, s.stop_bits);
        ASSERT_TRUE(master.connected());
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(master.read(0x0100, 35), 0) << s.baud;
        EXPECT_GE(std::chrono::steady_clock::now() - started,
                  unit_sim::exchange_wire_time(8, 75, s.baud, s.bits))
            << s.baud << " " << s.parity << s.stop_bits;
    }
}

TEST_F(UnitSimTest, PacingTakesTheWireTimeOfTheExchange) {
    start_sim("line0", {"--address", "1", "--pace", "9600"});
    Master master(path("line0"), 1, 1000);
    ASSERT_TRUE(master.connected());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(master.read(0x0100, 35), 0);
    // 8 + 75 bytes and two 3.5-character silences, 10 bits each, at 9600 baud.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::microseconds(93750));
}

// SIGUSR1 makes units fall silent, as a dead unit on a live port, and the next
// brings them back; a read while silent is not heard, so starts no sweep.
struct SilenceCase {
    const char* name;
    std::vector<std::string> sim;
    bool silenced[2]; // addresses 1 and 2
    const char* silent_line;
    const char* again_line;
};

void PrintTo(const SilenceCase& c, std::ostream* out) { *out << c.name; }

class SimSilenceTest : public BenchTest, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(SimSilenceTest, SigusrOneSilencesUnitsAndTheNextBringsThemBack) {
    const SilenceCase& c = GetParam();
    std::vector<std::string> options = {"--address", "1", "--address", "2"};
    options.insert(options.end(), c.sim.begin(), c.sim.end());
    ChildProcess& sim = start_sim("line0", options);
    const std::string log = path("line0.sim-0.err");
    Master first(path("line0"), 1, 300);
    Master second(path("line0"), 2, 300);
    ASSERT_TRUE(first.connected() && second.connected());
    Master* masters[] = {&first, &second};
    std::vector<std::uint16_t> values;
    for (Master* master : masters) ASSERT_EQ(master->read(0x0100, 35), 0);

    sim.send(SIGUSR1);
    ASSERT_TRUE(eventually(std::chrono::seconds(5), [&] {
        return read_text(log).find(c.silent_line) != std::string::npos;
    })) << read_text(log);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(masters[i]->read(0x0100, 35), c.silenced[i] ? ETIMEDOUT : 0) << "address " << i + 1;
    }
    EXPECT_EQ(first.read(0x0200, 35), c.silenced[0] ? ETIMEDOUT : 0);

    sim.send(SIGUSR1);
    ASSERT_TRUE(eventually(std::chrono::seconds(5), [&] {
        return read_text(log).find(c.again_line) != std::string::npos;
    })) << read_text(log);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(masters[i]->read(0x0100, 35, &values), 0) << "address " << i + 1;
        EXPECT_EQ(values[0], c.silenced[i] ? 2 : 3)
            << "address " << i + 1 << ": a read while silent starts no sweep";
    }

    EXPECT_EQ(sim.stop(), 0);
    const std::string text = read_text(log);
    EXPECT_NE(text.find(std::string(c.silent_line) + c.again_line + "unit-sim: "), std::string::npos)
        << text;
    const int unheard = 2 * c.silenced[0] + c.silenced[1];
    EXPECT_NE(text.find(", " + std::to_string(unheard) + " unheard while silent, "), std::string::npos)
        << text;
}

INSTANTIATE_TEST_SUITE_P(
    Units, SimSilenceTest,
    ::testing::Values(SilenceCase{"all", {}, {true, true}, "unit-sim: units silent\n",
                                  "unit-sim: units answering again\n"},
                      SilenceCase{"one", {"--silence-address", "2"}, {false, true},
                                  "unit-sim: unit 2 silent\n", "unit-sim: unit 2 answering again\n"},
                      SilenceCase{"both_named", {"--silence-address", "2", "--silence-address", "1"},
                                  {true, true}, "unit-sim: units 2,1 silent\n",
                                  "unit-sim: units 2,1 answering again\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WireTimeTest, CountsTenBitsPerCharacterAndTheFrameSilences) {
    EXPECT_EQ(unit_sim::exchange_wire_time(8, 75, 9600).count(), 93750);
    EXPECT_EQ(unit_sim::exchange_wire_time(8, 75, 19200).count(), 46875);
    EXPECT_EQ(unit_sim::exchange_wire_time(8, 75, 9600, 12).count(), 112500) << "8O2";
    EXPECT_EQ(unit_sim::frame_silence(9600).count(), 3645);
}

TEST(FaultPlanTest, DrawsEachFaultAtItsRate) {
    unit_sim::FaultPlan plan(7, {0.1, 0.2, 0.05, 0.15});
    int counts[5] = {};
    const int draws = 100000;
    for (int i = 0; i < draws; ++i) ++counts[static_cast<int>(plan.next())];
    EXPECT_NEAR(counts[static_cast<int>(unit_sim::Fault::Timeout)] / double(draws), 0.1, 0.01);
    EXPECT_NEAR(counts[static_cast<int>(unit_sim::Fault::Exception)] / double(draws), 0.2, 0.01);
    EXPECT_NEAR(counts[static_cast<int>(unit_sim::Fault::BadCrc)] / double(draws), 0.05, 0.01);
    EXPECT_NEAR(counts[static_cast<int>(unit_sim::Fault::Late)] / double(draws), 0.15, 0.01);
    unit_sim::FaultPlan none(7, {});
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(none.next(), unit_sim::Fault::None);
}

} // namespace
} // namespace bench
