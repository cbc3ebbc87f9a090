#include "line/port_kind.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace site {

namespace {

// Linux's character majors of pseudo-terminals: the UNIX98 slaves (136-143, as
// many as the pty count needs), the legacy BSD masters (2) and slaves (3), and
// /dev/ptmx (5:2). A serial adapter's are others (4 for ttyS, 188 for ttyUSB...).
bool pseudo_terminal_device(const struct stat& info) {
    if (!S_ISCHR(info.st_mode)) return false;
    const unsigned kind = major(info.st_rdev);
    return (kind >= 136 && kind <= 143) || kind == 2 || kind == 3 ||
           (kind == 5 && minor(info.st_rdev) == 2);
}

} // namespace

bool is_pseudo_terminal(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && pseudo_terminal_device(info);
}

bool is_pseudo_terminal(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && pseudo_terminal_device(info);
}

AnswerTimeCheckChoice choose_answer_time_check(AnswerTimeCheck setting, bool pseudo_terminal) {
    switch (setting) {
    case AnswerTimeCheck::Held:
        return {true, "held, as \"answer_time_check\": true asks"};
    case AnswerTimeCheck::Off:
        return {false, "off, as \"answer_time_check\": false asks"};
    case AnswerTimeCheck::Auto:
        break;
    }
    if (pseudo_terminal) {
        return {false, "off: the port is a pseudo-terminal, with no wire to time answers by "
                       "(\"answer_time_check\": true holds it)"};
    }
    return {true, "held: the port is a serial port, whose wire no answer can beat "
                  "(\"answer_time_check\": false lets such a unit through)"};
}

} // namespace site
