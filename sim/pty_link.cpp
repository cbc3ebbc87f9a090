#include "pty_link.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

namespace unit_sim {

namespace {
std::string reason(const std::string& what) { return what + ": " + std::strerror(errno); }

// The digits that end `text` as a number; -1 when it does not end in one.
long trailing_number(const std::string& text, std::size_t from) {
    if (from >= text.size() || text.find_first_not_of("0123456789", from) != std::string::npos) {
        return -1;
    }
    return std::strtol(text.c_str() + from, nullptr, 10);
}

std::string read_link(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

// Whether descriptor `fd` of process `pid` is the master of pseudo-terminal `index`.
bool is_master_of(const std::string& pid, const std::string& fd, long index) {
    const std::string target = read_link("/proc/" + pid + "/fd/" + fd);
    const std::string ptmx = "ptmx";
    if (target.size() < ptmx.size() ||
        target.compare(target.size() - ptmx.size(), ptmx.size(), ptmx) != 0) {
        return false;
    }
    std::ifstream info("/proc/" + pid + "/fdinfo/" + fd);
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("tty-index:", 0) == 0) {
            return std::strtol(line.c_str() + 10, nullptr, 10) == index;
        }
    }
    return false;
}

// The --link a process was started with, made absolute with its working
// directory; empty when it has none.
std::string link_of_process(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream cmdline(proc + "/cmdline");
    std::vector<std::string> args;
    for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
    std::string link;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--link" && i + 1 < args.size()) link = args[i + 1];
        if (args[i].rfind("--link=", 0) == 0) link = args[i].substr(7);
    }
    if (link.empty() || link[0] == '/') return link;
    const std::string cwd = read_link(proc + "/cwd");
    return cwd.empty() ? std::string() : cwd + "/" + link;
}

// Whether two paths name the same directory entry: the same name in the same
// directory, however each directory is reached.
bool same_entry(const std::string& a, const std::string& b) {
    const auto split = [](const std::string& path) {
        const std::size_t slash = path.rfind('/');
        return slash == std::string::npos
                   ? std::make_pair(std::string("."), path)
                   : std::make_pair(slash == 0 ? std::string("/") : path.substr(0, slash),
                                    path.substr(slash + 1));
    };
    const auto [a_dir, a_name] = split(a);
    const auto [b_dir, b_name] = split(b);
    struct stat a_info {};
    struct stat b_info {};
    return a_name == b_name && stat(a_dir.c_str(), &a_info) == 0 &&
           stat(b_dir.c_str(), &b_info) == 0 && a_info.st_dev == b_info.st_dev &&
           a_info.st_ino == b_info.st_ino;
}

} // namespace

PtyHolder master_holder(const std::string& device) {
    PtyHolder holder;
    const std::string pts = "/dev/pts/";
    const long index = device.rfind(pts, 0) == 0 ? trailing_number(device, pts.size()) : -1;
    if (index < 0) return holder;
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return holder;
    const std::string self = std::to_string(getpid());
    while (holder.pid == 0) {
        const dirent* process = readdir(processes);
        if (process == nullptr) break;
        const std::string pid = process->d_name;
        if (trailing_number(pid, 0) < 0 || pid == self) continue;
        DIR* fds = opendir(("/proc/" + pid + "/fd").c_str()); // another user's: not readable
        if (fds == nullptr) continue;
        while (const dirent* fd = readdir(fds)) {
            if (trailing_number(fd->d_name, 0) < 0 || !is_master_of(pid, fd->d_name, index)) {
                continue;
            }
            holder.pid = static_cast<pid_t>(std::strtol(pid.c_str(), nullptr, 10));
            std::ifstream comm("/proc/" + pid + "/comm");
            std::getline(comm, holder.name);
            break;
        }
        closedir(fds);
    }
    closedir(processes);
    return holder;
}

PtyLink::~PtyLink() {
    // Only our own link: another may have replaced it since.
    if (linked_ && read_link(link_) == device_) unlink(link_.c_str());
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

bool PtyLink::open(const std::string& link, std::string& error) {
    struct stat existing {};
    if (lstat(link.c_str(), &existing) == 0) {
        if (!S_ISLNK(existing.st_mode)) {
            error = link + " exists and is not a symbolic link";
            return false;
        }
        // A running simulator's link stays its own; the link of one that has
        // ended (its terminal gone, or another program's now) is replaced.
        // A terminal's number comes round again: the holder must be a unit-sim
        // linked here, not one that got the number for a link of its own.
        const PtyHolder holder = master_holder(read_link(link));
        if (holder.pid != 0 && holder.name == kSimProcessName &&
            same_entry(link_of_process(holder.pid), link)) {
            error = link + " is the link of unit-sim process " + std::to_string(holder.pid) +
                    ", which is running: stop it, or give another --link";
            return false;
        }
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
