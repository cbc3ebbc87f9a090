// unit-sim with serial settings of its own, against a libmodbus master that sets
// its port as the agent does: a unit answers only a port at its settings, as far
// as a pseudo-terminal shows them (the speed, the stop bits, odd parity or not).
#include <regex>

#include "modbus_master.h"
#include "support/bench_fixture.h"

namespace bench {
namespace {

struct Try {
    int baud;
    char parity;
    int stop_bits;
    bool answered;
};

struct SettingsCase {
    const char* name;
    std::vector<std::string> sim;
    std::vector<Try> tries;
};

void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.name; }

class SimSettingsTest : public BenchTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SimSettingsTest, AUnitAnswersOnlyAPortAtItsOwnSettings) {
    const SettingsCase& c = GetParam();
    // Not paced: a slow setting's answer would outlast the master's wait.
    std::vector<std::string> options = {"--pace", "off", "--address", "1"};
    options.insert(options.end(), c.sim.begin(), c.sim.end());
    ChildProcess& sim = start_sim("line0", options);
    int refused = 0;
    for (const Try& t : c.tries) {
        sim_test::ModbusMaster master(path("line0"), 1, 300, t.baud, t.parity, t.stop_bits);
        ASSERT_TRUE(master.connected());
        std::vector<std::uint16_t> values;
        const int code = master.read(0x0100, 35, &values);
        if (t.answered) {
            EXPECT_EQ(code, 0) << t.baud << t.parity << t.stop_bits;
            EXPECT_EQ(values[1], 1) << "block 1";
        } else {
            EXPECT_EQ(code, ETIMEDOUT) << t.baud << t.parity << t.stop_bits << ": no answer, no garbage";
            ++refused;
        }
    }
    EXPECT_EQ(sim.stop(), 0);
    const std::string log = read_text(path("line0.sim-0.err"));
    EXPECT_NE(log.find(", " + std::to_string(refused) + " frames at other serial settings\n"),
              std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SimSettingsTest,
    ::testing::Values(
        SettingsCase{"baud", {"--baud", "19200"},
                     {{19200, 'N', 1, true}, {9600, 'N', 1, false}, {38400, 'E', 2, false},
                      {19200, 'O', 2, true}}},
        SettingsCase{"stop_bits", {"--stop-bits", "2"},
                     {{9600, 'N', 2, true}, {9600, 'N', 1, false}, {115200, 'E', 2, true}}},
        SettingsCase{"odd_parity", {"--parity", "O"},
                     {{9600, 'O', 1, true}, {9600, 'E', 1, false}, {9600, 'N', 1, false}}},
        SettingsCase{"even_parity", {"--parity", "E"}, {{9600, 'E', 1, true}, {9600, 'O', 1, false}}},
        SettingsCase{"all_three", {"--baud", "4800", "--parity", "O", "--stop-bits", "1"},
                     {{4800, 'O', 1, true}, {4800, 'O', 2, false}, {4800, 'N', 1, false},
                      {9600, 'O', 1, false}}},
        SettingsCase{"none_given", {}, {{1200, 'E', 2, true}, {9600, 'N', 1, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace bench
