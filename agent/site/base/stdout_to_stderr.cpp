#include "base/stdout_to_stderr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace site {

namespace {

// C++ streams share the C streams' buffers (sync_with_stdio), but a program may
// have turned that off: both are flushed at every switch.
void flush_streams() {
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
}

} // namespace

StdoutToStderr::StdoutToStderr() {
    flush_streams();
    original_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    // A stream on a file is fully buffered: its lines would come out late, after
    // the agent's own lines that were written after them.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

StdoutToStderr::~StdoutToStderr() {
    flush_streams();
    if (original_ >= 0) {
        dup2(original_, STDOUT_FILENO);
        close(original_);
    }
}

bool StdoutToStderr::write_original(const std::string& text, std::string& error) {
    flush_streams();
    if (original_ < 0) {
        error = "standard output is closed";
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(original_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = std::string("standard output: ") + std::strerror(n < 0 ? errno : EIO);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace site
