#include "store/run_files.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "base/regular_file.h"

namespace site {

namespace {

struct RunFile {
    RunFile(const char* file_role, std::string file_path, bool made_by_run, bool a_device_will_do = false)
        : role(file_role), path(std::move(file_path)), output(made_by_run),
          device_ok(a_device_will_do) {}
    const char* role;
    std::string path;
    bool output; // may be missing, made by the run
    bool device_ok; // a character device (/dev/null) is as good as a file
    bool exists = false;
    struct stat info {};
    std::string resolved; // of a missing output: its directory's real path and its name
};

bool exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

std::string resolve_missing(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    char real[PATH_MAX];
    if (realpath(dir.c_str(), real) == nullptr) return path;
    return std::string(real) + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
}

bool same_file(const RunFile& a, const RunFile& b) {
    if (a.exists != b.exists) return false;
    if (a.exists) return a.info.st_dev == b.info.st_dev && a.info.st_ino == b.info.st_ino;
    return a.resolved == b.resolved;
}

// An open SQLite connection holds a read lock on byte 128 of the index (-shm) for
// as long as it has the database open; another process's lock shows here.
bool index_in_use(const std::string& shm) {
    const int fd = open(shm.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 128;
    probe.l_len = 1;
    const bool held = fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    close(fd);
    return held;
}

} // namespace

bool check_run_files(const RunPaths& paths, std::string& error) {
    std::vector<RunFile> files = {{"configuration", paths.config, false},
                                  {"plug-in", paths.plugin, false}};
    if (!paths.history.empty()) files.emplace_back("history", paths.history, true);
    if (!paths.publish.empty()) files.emplace_back("publish file", paths.publish, true);
    if (!paths.plugin_output.empty()) {
        files.emplace_back("plug-in output", paths.plugin_output, true, true);
    }
    for (RunFile& file : files) {
        file.exists = stat(file.path.c_str(), &file.info) == 0;
        if (!file.exists) {
            // A dangling link would be followed to make a file somewhere else.
            if (file.output && exists(file.path)) {
                error = std::string(file.role) + " " + file.path + " is a link to a missing file";
                return false;
            }
            file.resolved = resolve_missing(file.path);
            continue; // what is missing and may not be is reported where it is read
        }
        if (file.device_ok && S_ISCHR(file.info.st_mode)) continue; // /dev/null is no one's file
        if (!S_ISREG(file.info.st_mode)) { // links are followed: what they name counts
            error = std::string(file.role) + " " + file.path + " is " + file_kind(file.info.st_mode) +
                    ", not a regular file";
            return false;
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (same_file(files[i], files[j])) {
                error = std::string(files[i].role) + " " + files[i].path + " and " + files[j].role +
                        " " + files[j].path + " are the same file";
                return false;
            }
        }
    }
    return true;
}

MadeFiles::Output MadeFiles::output(const std::string& path) {
    return {path, !path.empty() && exists(path)};
}

MadeFiles::MadeFiles(const RunPaths& paths)
    : publish_(output(paths.publish)), plugin_output_(output(paths.plugin_output)),
      history_(output(paths.history)),
      journal_(output(paths.history.empty() ? "" : paths.history + "-journal")),
      wal_(output(paths.history.empty() ? "" : paths.history + "-wal")),
      shm_(output(paths.history.empty() ? "" : paths.history + "-shm")) {}

void MadeFiles::remove_made() const {
    const auto remove = [](const Output& file) {
        if (!file.path.empty() && !file.existed) unlink(file.path.c_str());
    };
    remove(publish_);
    remove(plugin_output_);
    if (history_.path.empty()) return;
    if (!history_.existed) {
        for (const Output* file : {&history_, &journal_, &wal_, &shm_}) remove(*file);
        return;
    }
    // Beside an older history only what holds none of its rows goes: the index
    // (rebuilt from the log by the next opener) and a log this run made that holds
    // no frame, only its 32-byte header or less; both only while no other program
    // has the history open, which may have made them meanwhile. A journal is left:
    // it may be needed to roll the file back.
    if (index_in_use(shm_.path)) return;
    remove(shm_);
    struct stat info {};
    if (!wal_.existed && lstat(wal_.path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_size <= 32) {
        remove(wal_);
    }
}

} // namespace site
