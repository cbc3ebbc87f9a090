#include "line/serial_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "line/port_kind.h"
#include "line/port_lock.h"

namespace site {

namespace {

speed_t speed_of(long baud) {
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B9600; // the configuration admits no other speed
    }
}

// Nothing of the terminal's own: no echo, no canonical input, no signals, no
// mapping or flow control either way, no modem hang-up on close.
termios raw_settings(const SerialFormat& format) {
    termios tio {};
    cfsetispeed(&tio, speed_of(format.baud));
    cfsetospeed(&tio, speed_of(format.baud));
    tio.c_cflag |= CREAD | CLOCAL;
    switch (format.data_bits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    default: tio.c_cflag |= CS8; break;
    }
    if (format.stop_bits == 2) tio.c_cflag |= CSTOPB;
    if (format.parity != 'N') {
        tio.c_cflag |= PARENB;
        if (format.parity == 'O') tio.c_cflag |= PARODD;
        tio.c_iflag |= INPCK;
    }
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    return tio;
}

// Where the driver has a closing wait and lets us change it (most want
// CAP_SYS_ADMIN): none. Elsewhere the flush before each close keeps it short.
void take_closing_wait_away(int fd) {
    serial_struct serial {};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0) return; // a pseudo-terminal, a USB adapter without it
    if (serial.closing_wait == ASYNC_CLOSING_WAIT_NONE) return;
    serial.closing_wait = ASYNC_CLOSING_WAIT_NONE;
    const int saved = errno;
    (void)ioctl(fd, TIOCSSERIAL, &serial); // refused: the flush still holds
    errno = saved;
}

// A pseudo-terminal has no parity: its driver clears PARENB and forces CS8 (PARODD
// stays, which is how the simulator sees the line's parity), and the C library
// calls the settings refused when that leaves them as they were, as on every open
// after the first at a format with parity. Taken when all else holds.
bool held_but_for_parity(int fd, const termios& wanted) {
    termios now {};
    if (!is_pseudo_terminal(fd) || tcgetattr(fd, &now) != 0) return false;
    const tcflag_t pty_drops = PARENB | CSIZE;
    return cfgetospeed(&now) == cfgetospeed(&wanted) && cfgetispeed(&now) == cfgetispeed(&wanted) &&
           (now.c_cflag & ~pty_drops) == (wanted.c_cflag & ~pty_drops) &&
           now.c_iflag == wanted.c_iflag && now.c_oflag == wanted.c_oflag &&
           now.c_lflag == wanted.c_lflag;
}

int fail(int fd, int code, std::string message, std::string& error) {
    if (fd >= 0) ::close(fd); // nothing was sent on it: no output to drop
    error = std::move(message);
    errno = code;
    return -1;
}

} // namespace

int open_serial_port(const std::string& port, const SerialFormat& format, std::string& error) {
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        return fail(-1, code,
                    code == ENOENT ? "port " + port + " does not exist"
                    : code == EBUSY ? "port " + port + " is in use by another program (exclusive)"
                                    : "cannot open port " + port + ": " + std::strerror(code),
                    error);
    }
    if (isatty(fd) != 1) return fail(fd, ENOTTY, "port " + port + " is not a terminal", error);
    // Before the settings: a port another program holds keeps its own.
    if (!lock_port(fd, port, error)) return fail(fd, errno, error, error);
    const termios raw = raw_settings(format);
    if (tcsetattr(fd, TCSANOW, &raw) != 0 && !(errno == EINVAL && held_but_for_parity(fd, raw))) {
        const int code = errno;
        release_port(fd);
        return fail(fd, code, "cannot open port " + port + ": " + std::strerror(code), error);
    }
    // What came before the line was open answers none of its requests, and what a
    // process killed before its close left unsent is not the agent's to send.
    tcflush(fd, TCIOFLUSH);
    take_closing_wait_away(fd);
    return fd;
}

void close_serial_port(int fd) {
    if (fd < 0) return;
    // A lost port refuses both; the close then has nothing to wait for.
    tcflush(fd, TCOFLUSH);
    take_closing_wait_away(fd);
    release_port(fd);
    ::close(fd);
}

} // namespace site
