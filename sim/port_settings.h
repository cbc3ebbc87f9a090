// The serial settings the master has set on the port, as the pseudo-terminal reports
// them, and whether a unit with its own settings would hear it.
//
// Linux keeps a pty's baud rate, CSTOPB and PARODD, but clears PARENB and forces CS8
// on every tcsetattr (on the master and the slave side alike). So the desk sees the
// speed, the stop bits and odd parity; none and even parity look the same, and the
// character size is not seen at all.
#pragma once

#include <optional>

namespace unit_sim {

struct PortSettings {
    long baud = 0;         // 0: a speed without a number here
    bool parity = false;   // PARENB (always clear on a pty)
    bool odd = false;      // PARODD
    bool two_stop_bits = false;
};

// A unit's own settings; what is not given hears any setting.
struct UnitSettings {
    std::optional<long> baud;
    std::optional<char> parity; // 'N', 'E' or 'O'
    std::optional<int> stop_bits;
};

// Bits of one character at `port`, as far as a pty shows them: 8 data bits
// (the size is not seen), a parity bit when odd (even looks like none) and the
// stop bits.
int bits_per_character(const PortSettings& port);

// The settings of the terminal `fd`; false if they cannot be read.
bool read_port_settings(int fd, PortSettings& settings);

// Whether a unit set to `unit` hears a master at `port`, as far as `port` shows.
bool hears(const UnitSettings& unit, const PortSettings& port);

// The baud rates a terminal can be set to by number (B300 to B921600); false for others.
bool is_terminal_baud(long baud);

} // namespace unit_sim
