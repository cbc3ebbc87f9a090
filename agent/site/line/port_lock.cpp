#include "line/port_lock.h"

#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstring>

#include "line/port_kind.h"

namespace site {

bool lock_port(int fd, const std::string& port, std::string& error) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        error = code == EWOULDBLOCK ? "port " + port + " is in use by another program (locked)"
                                    : "cannot lock port " + port + ": " + std::strerror(code);
        errno = code == EWOULDBLOCK ? EBUSY : code;
        return false;
    }
    // On a pseudo-terminal the exclusive flag stays until the pair is gone: after a
    // holder killed before its close it would refuse every later start (but
    // root's). The flock, which dies with its holder, keeps a second agent out.
    if (is_pseudo_terminal(fd)) return true;
    if (ioctl(fd, TIOCEXCL) != 0) {
        const int code = errno;
        error = "cannot take port " + port + " exclusively: " + std::strerror(code);
        errno = code;
        return false;
    }
    return true;
}

void release_port(int fd) {
    const int saved = errno;
    (void)ioctl(fd, TIOCNXCL); // a lost port refuses it, and the close ends the hold anyway
    errno = saved;
}

} // namespace site
