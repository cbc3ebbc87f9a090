/*
 * Reads a terminal's settings through termios and matches them against a unit's. kSpeeds serves
 * both ways, to check a numeric rate and to turn a speed code into one.
 */
#include "port_settings.h"

#include <termios.h>

namespace unit_sim {

namespace {
const struct {
    speed_t code;
    long baud;
} kSpeeds[] = {
    {B300, 300},       {B600, 600},       {B1200, 1200},     {B2400, 2400},
    {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
    {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
    {B921600, 921600},
};
} // namespace

bool is_terminal_baud(long baud) {
    for (const auto& speed : kSpeeds) {
        if (speed.baud == baud) return true;
    }
    return false;
}

bool read_port_settings(int fd, PortSettings& settings) {
    termios tio {};
    if (tcgetattr(fd, &tio) != 0) return false;
    // Cleared first so that a speed missing from the table leaves baud at 0 rather than at an
    // earlier value.
    settings = PortSettings{};
    const speed_t code = cfgetospeed(&tio);
    for (const auto& speed : kSpeeds) {
        if (speed.code == code) settings.baud = speed.baud;
    }
    settings.parity = (tio.c_cflag & PARENB) != 0;
    settings.odd = (tio.c_cflag & PARODD) != 0;
    settings.two_stop_bits = (tio.c_cflag & CSTOPB) != 0;
    return true;
}

int bits_per_character(const PortSettings& port) {
    // One start bit, 8 data bits, then parity and stop bits: 8N1 makes 10, odd parity with two
    // stop bits makes 12.
    return 1 + 8 + (port.parity || port.odd ? 1 : 0) + (port.two_stop_bits ? 2 : 1);
}

bool hears(const UnitSettings& unit, const PortSettings& port) {
    if (unit.baud && *unit.baud != port.baud) return false;
    // A count other than 2 is matched as one stop bit.
    if (unit.stop_bits && (*unit.stop_bits == 2) != port.two_stop_bits) return false;
    // A port showing neither parity flag is heard at 'N' and at 'E', but not at 'O'.
    if (unit.parity) {
        // Odd parity shows by PARODD even where PARENB is cleared; even only where
        // PARENB is kept, so a port without it may be at none or at even.
        switch (*unit.parity) {
        case 'O':
            return port.odd;
        case 'E':
            return !port.odd;
        default:
            return !port.odd && !port.parity;
        }
    }
    return true;
}

} // namespace unit_sim
