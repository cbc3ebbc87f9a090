// The line's serial port descriptor. It is raw from the moment it exists: a port
// that echoed, or mapped characters, would put bytes on the bus that the agent did
// not send. No open or close of it waits on output: the serial driver's closing
// wait (30 s by default) would stall a stop, and a start after an unclean one.
#pragma once

#include <string>

namespace site {

struct SerialFormat {
    long baud = 9600; // one of the configuration's speeds
    char parity = 'N'; // 'N', 'E' or 'O'
    int data_bits = 8;
    int stop_bits = 1;
};

// Opens `port` (O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC), checks it is a
// terminal, locks it (lock_port), sets raw `format` at once, drops stale input and
// output left unsent, and takes the driver's closing wait away where it may. The
// descriptor, or -1 with `errno` set and one line naming the port in `error`.
int open_serial_port(const std::string& port, const SerialFormat& format, std::string& error);

// Drops output not yet sent, takes the closing wait away again (another program
// may have set it meanwhile) and closes. The raw settings stay, so that whoever
// opens the port next meets no echo.
void close_serial_port(int fd);

} // namespace site
