/*
 * Makes stdio's standard output line-buffered and can swap descriptor 1 for a file or character
 * device, while code that prints through stdout carries on unchanged.
 */
#include "store/plugin_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/regular_file.h"

namespace site {

void keep_plugin_output_in_step() {
    // Has to run before anything is printed: C allows setvbuf only ahead of other operations on
    // the stream.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    signal(SIGPIPE, SIG_IGN);
}

bool send_plugin_output_to(const std::string& path, std::string& error) {
    struct stat info {};
    std::string reason;
    int fd = -1;
    if (stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode)) {
        fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) reason = std::strerror(errno);
    } else {
        fd = open_regular(path, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY, 0644, reason);
    }
    if (fd < 0) {
        error = "plug-in output " + path + (reason.rfind("is ", 0) == 0 ? " " : " cannot be opened: ") +
                reason;
        return false;
    }
    // Text still in stdio's buffer was printed before the switch, so it goes to the old output;
    // unflushed, it would come out in the new one.
    std::fflush(stdout);
    const bool moved = dup2(fd, STDOUT_FILENO) == STDOUT_FILENO;
    if (!moved) error = "plug-in output " + path + " cannot be used: " + std::strerror(errno);
    ::close(fd);
    return moved;
}

} // namespace site
