// The serial settings as a pseudo-terminal shows them, and which a unit hears.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <modbus.h>

#include "port_settings.h"

namespace sim_test {
namespace {

using unit_sim::PortSettings;
using unit_sim::UnitSettings;

// What Linux keeps of a libmodbus master's settings on a pty: the speed, the stop
// bits and PARODD; PARENB reads back clear and the size is always 8 bits. The
// simulator's comparison rests on this, so a kernel that differs shows here.
TEST(PortSettingsTest, APseudoTerminalKeepsSpeedStopBitsAndOddParityOnly) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave_path = ptsname(master);
    const int slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    const struct {
        int baud;
        char parity;
        int data_bits;
        int stop_bits;
        PortSettings shown;
        int bits; // a character as unit-sim paces it: even parity and 7 bits unseen
    } cases[] = {
        {9600, 'N', 8, 1, {9600, false, false, false}, 10},
        {19200, 'E', 8, 1, {19200, false, false, false}, 10},
        {19200, 'O', 8, 1, {19200, false, true, false}, 11},
        {115200, 'N', 7, 2, {115200, false, false, true}, 11},
        {1200, 'O', 8, 2, {1200, false, true, true}, 12},
    };
    for (const auto& c : cases) {
        modbus_t* agent = modbus_new_rtu(slave_path.c_str(), c.baud, c.parity, c.data_bits, c.stop_bits);
        ASSERT_NE(agent, nullptr);
        ASSERT_EQ(modbus_connect(agent), 0);
        for (int fd : {master, slave}) {
            PortSettings shown;
            ASSERT_TRUE(unit_sim::read_port_settings(fd, shown));
            EXPECT_EQ(shown.baud, c.shown.baud) << c.baud << c.parity << c.stop_bits << " fd " << fd;
            EXPECT_EQ(shown.parity, c.shown.parity) << c.baud << c.parity << c.stop_bits;
            EXPECT_EQ(shown.odd, c.shown.odd) << c.baud << c.parity << c.stop_bits;
            EXPECT_EQ(shown.two_stop_bits, c.shown.two_stop_bits) << c.baud << c.parity << c.stop_bits;
            EXPECT_EQ(unit_sim::bits_per_character(shown), c.bits) << c.baud << c.parity << c.stop_bits;
        }
        termios tio {};
        ASSERT_EQ(tcgetattr(slave, &tio), 0);
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << "the size reads 8 bits";
        modbus_close(agent);
        modbus_free(agent);
    }
    close(slave);
    close(master);
}

TEST(PortSettingsTest, AUnitHearsOnlyThePortAtItsOwnSettings) {
    const PortSettings at_9600_8n1{9600, false, false, false};
    const PortSettings at_19200_odd_2{19200, false, true, true};
    const PortSettings real_even{9600, true, false, false}; // a real port keeps PARENB
    const struct {
        UnitSettings unit;
        PortSettings port;
        bool heard;
    } cases[] = {
        {{}, at_9600_8n1, true},
        {{}, at_19200_odd_2, true},
        {{9600, {}, {}}, at_9600_8n1, true},
        {{9600, {}, {}}, at_19200_odd_2, false},
        {{{}, {}, 1}, at_9600_8n1, true},
        {{{}, {}, 1}, at_19200_odd_2, false},
        {{{}, {}, 2}, at_19200_odd_2, true},
        {{{}, 'O', {}}, at_19200_odd_2, true},
        {{{}, 'O', {}}, at_9600_8n1, false},
        {{{}, 'E', {}}, at_9600_8n1, true},  // none and even look the same on a pty
        {{{}, 'N', {}}, at_9600_8n1, true},
        {{{}, 'N', {}}, at_19200_odd_2, false},
        {{{}, 'E', {}}, at_19200_odd_2, false},
        {{{}, 'E', {}}, real_even, true},
        {{{}, 'N', {}}, real_even, false},
        {{{}, 'O', {}}, real_even, false},
        {{19200, 'O', 2}, at_19200_odd_2, true},
        {{19200, 'O', 1}, at_19200_odd_2, false},
    };
    for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        EXPECT_EQ(unit_sim::hears(cases[i].unit, cases[i].port), cases[i].heard) << "case " << i;
    }
}

} // namespace
} // namespace sim_test
