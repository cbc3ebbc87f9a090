#include "pty_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace unit_sim {

namespace {
std::string reason(const std::string& what) { return what + ": " + std::strerror(errno); }
} // namespace

PtyLink::~PtyLink() {
    if (linked_) {
        // Only our own link: a newer simulator may have taken the path over.
        char target[PATH_MAX];
        const ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
        if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == device_) {
            unlink(link_.c_str());
        }
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

bool PtyLink::open(const std::string& link, std::string& error) {
    struct stat existing {};
    if (lstat(link.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        error = link + " exists and is not a symbolic link";
        return false;
    }
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        error = reason("cannot make a pseudo-terminal");
        return false;
    }
    const int flags = fcntl(master_, F_GETFL);
    if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
        error = reason("cannot make the pseudo-terminal non-blocking");
        return false;
    }
    char name[PATH_MAX];
    if (ptsname_r(master_, name, sizeof name) != 0) {
        error = reason("cannot name the pseudo-terminal");
        return false;
    }
    device_ = name;
    slave_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        error = reason("cannot open " + device_);
        return false;
    }
    // Raw from the start: echo or line editing would corrupt frames until the
    // agent sets its own line mode.
    termios tio {};
    if (tcgetattr(slave_, &tio) != 0) {
        error = reason("cannot read the line mode of " + device_);
        return false;
    }
    cfmakeraw(&tio);
    if (tcsetattr(slave_, TCSANOW, &tio) != 0) {
        error = reason("cannot set raw mode on " + device_);
        return false;
    }
    // Link under a temporary name, then rename: the path never names nothing.
    const std::string temporary = link + ".new." + std::to_string(getpid());
    unlink(temporary.c_str());
    if (symlink(device_.c_str(), temporary.c_str()) != 0) {
        error = reason("cannot link " + link);
        return false;
    }
    if (rename(temporary.c_str(), link.c_str()) != 0) {
        error = reason("cannot link " + link);
        unlink(temporary.c_str());
        return false;
    }
    link_ = link;
    linked_ = true;
    return true;
}

} // namespace unit_sim
