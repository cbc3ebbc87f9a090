/*
 * Turns records into JSON lines and keeps them in an append-only file that is cut back to whole
 * lines. Opening trims a torn or NUL-filled end first, append() then adds lines, and
 * cut_damaged_lines() lets a caller check lines more strictly and drop everything from the first
 * bad one. Appending does not sync; sync() is a separate step. The public methods that touch the
 * descriptor take one mutex, and the _locked helpers expect it to be held already.
 */
#include "store/publish_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <json/value.h>
#include <json/writer.h>

#include "base/regular_file.h"

namespace site {

std::string publish_line(int type, std::uint32_t data_id, const unsigned char* data,
                         unsigned int length, bool urgent, const std::string& time,
                         bool restored, bool from_history) {
    // Two digits per byte, high half first: 0xE9 gives digits[14] and digits[9], "e9". The start's
    // repair compares this text with its own hex of the history rows, so both must keep the same
    // lower-case form.
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2u * length);
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 0x0F];
    }
    Json::Value record(Json::objectValue);
    record["type"] = type;
    record["data_id"] = data_id;
    record["length"] = length;
    record["time"] = time;
    record["urgent"] = urgent;
    record["hex"] = hex;
    // The two flags are written only when true, so an ordinary line has neither key.
    if (restored) record["restored"] = true;
    if (from_history) record["from_history"] = true;
    Json::StreamWriterBuilder builder;
    // An empty indentation makes jsoncpp write the object without line breaks; the newline added
    // below is then the only one, which is what lets readers split the file by line.
    builder["indentation"] = "";
    return Json::writeString(builder, record) + "\n";
}

namespace {

// The end of the last newline at or before `end`; -1 if unreadable.
off_t last_newline_end(int fd, off_t end) {
    char buffer[4096];
    while (end > 0) {
        // Walks back in blocks of up to 4096 bytes: with `end` at 10000 the blocks start at 5904,
        // 1808 and 0. The result is the offset just after the newline, or 0 if there is none.
        const off_t from = end > static_cast<off_t>(sizeof buffer) ? end - static_cast<off_t>(sizeof buffer) : 0;
        const ssize_t got = pread(fd, buffer, static_cast<std::size_t>(end - from), from);
        if (got != end - from) return -1;
        for (ssize_t i = got; i > 0; --i) {
            if (buffer[i - 1] == '\n') return from + i;
        }
        end = from;
    }
    return 0;
}

// The size of the file up to the end of its last whole line, with no NUL byte in
// the lines of its last 64 KiB: a power cut can leave blocks of NULs where the
// file's size reached the disk before its data.
off_t whole_lines_end(int fd, off_t size) {
    std::vector<char> window(65536);
    off_t end = size;
    for (;;) {
        end = last_newline_end(fd, end);
        // This holds in later rounds too: a failed read gives back the full size, so nothing is
        // cut on the strength of a partial look.
        if (end < 0) return size; // unreadable: leave it as it is
        const off_t span = static_cast<off_t>(window.size());
        const off_t from = end > span ? end - span : 0;
        if (end == 0 || pread(fd, window.data(), static_cast<std::size_t>(end - from), from) != end - from) {
            return end;
        }
        const char* nul = nullptr;
        for (off_t i = end - from; i > 0 && nul == nullptr; --i) {
            if (window[i - 1] == '\0') nul = window.data() + i - 1;
        }
        if (nul == nullptr) return end;
        // The search for a newline starts again from the last NUL. With "ab\n", three NULs and
        // "cd\n", `end` goes from 9 to 5, the last NUL's offset, and then to 3, just after "ab\n".
        end = from + (nul - window.data()); // the line holding it goes
    }
}

} // namespace

PublishFile::~PublishFile() { close(); }

bool PublishFile::open(const std::string& path, std::string& error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    path_ = path;
    return open_locked(error);
}

bool PublishFile::open_locked(std::string& error) {
    std::string reason;
    struct stat before {};
    // Has to be asked before the open below, since O_CREAT would make the file and hide that it
    // was missing.
    made_ = stat(path_.c_str(), &before) != 0;
    fd_ = open_regular(path_, O_RDWR | O_APPEND | O_CREAT, 0644, reason);
    if (fd_ < 0) {
        error = "publish file " + path_ + (reason.rfind("is ", 0) == 0 ? " " : " cannot be opened: ") + reason;
        return false;
    }
    struct stat info {};
    cut_at_open_ = 0;
    if (fstat(fd_, &info) == 0 && info.st_size > 0) {
        const off_t end = whole_lines_end(fd_, info.st_size);
        // Zero when the file already ended in a whole line; the start's repair adds this to what
        // cut_damaged_lines() removes.
        cut_at_open_ = info.st_size - end;
        if (end != info.st_size && ftruncate(fd_, end) != 0) {
            error = "publish file " + path_ + " ends in a torn line that cannot be cut off: " +
                    std::strerror(errno);
            ::close(fd_);
            fd_ = -1;
            return false;
        }
    }
    return true;
}

bool PublishFile::reopen(std::string& error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The old descriptor still refers to the moved file, so it is given up first. If the open then
    // fails, fd_ stays -1 and append() reports an error until a later open succeeds.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // A new file is made to last at once: the next start's repair takes a missing
    // publish file for one the user made anew.
    return open_locked(error) && (!made_ || sync_locked(true, error));
}

bool PublishFile::append(const std::string& line, std::string& error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) {
        error = "publish file " + path_ + " is not open";
        return false;
    }
    struct stat info {};
    // The size before the write is the point to cut back to on failure; the mutex keeps other
    // threads' lines from landing in between.
    if (fstat(fd_, &info) != 0) {
        error = "cannot write publish file " + path_ + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < line.size()) {
        // A short write is not yet a failure: the loop goes on with the rest, and O_APPEND puts it
        // right behind the first part.
        const ssize_t written = ::write(fd_, line.data() + done, line.size() - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            error = "cannot write publish file " + path_ + ": " +
                    (written < 0 ? std::strerror(errno) : "nothing written");
            // A part of a line would glue the next record onto it.
            if (done > 0 && ftruncate(fd_, info.st_size) != 0) {
                error += "; the torn line cannot be cut off: " + std::string(std::strerror(errno));
            }
            return false;
        }
    }
    return true;
}

bool PublishFile::cut_damaged_lines(off_t from,
                                    const std::function<bool(const std::string&)>& whole,
                                    off_t& cut, std::string& error) {
    // The lock is held while `whole` runs, so the callback must not call a locking method of this
    // same object: std::mutex is not recursive.
    const std::lock_guard<std::mutex> lock(mutex_);
    cut = 0;
    struct stat info {};
    if (fd_ < 0 || fstat(fd_, &info) != 0) {
        error = "publish file " + path_ + " cannot be read: " + std::strerror(fd_ < 0 ? EBADF : errno);
        return false;
    }
    const off_t size = info.st_size;
    off_t at = from > size ? size : from; // the start of the line being read
    std::string line;
    char buffer[65536];
    off_t read_at = at;
    bool damaged = false;
    while (!damaged && read_at < size) {
        const ssize_t got = pread(fd_, buffer, sizeof buffer, read_at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            error = "publish file " + path_ + " cannot be read: " +
                    (got < 0 ? std::strerror(errno) : "it ends early");
            return false;
        }
        read_at += got;
        const char* p = buffer;
        const char* end = buffer + got;
        while (p < end) {
            const char* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            // A line may span several reads: its start is kept in `line` and the next buffer's
            // bytes are joined on until a newline turns up.
            line.append(p, newline != nullptr ? newline : end);
            if (newline == nullptr) break;
            p = newline + 1;
            if (line.find('\0') != std::string::npos || !whole(line)) {
                damaged = true;
                break;
            }
            // Only an accepted line moves `at`, by its length plus the newline, so `at` is always
            // the end of the last good line. From 100 in a file of 160 bytes, a good line of 39
            // characters moves it to 140; 20 bytes without a newline then leave it there, and
            // those 20 are cut.
            at += static_cast<off_t>(line.size()) + 1;
            line.clear();
        }
    }
    if (at == size) return true;
    if (ftruncate(fd_, at) != 0) {
        error = "publish file " + path_ + " ends in a damaged line that cannot be cut off: " +
                std::strerror(errno);
        return false;
    }
    cut = size - at;
    return true;
}

bool PublishFile::sync(bool with_folder, std::string& error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return sync_locked(with_folder, error);
}

bool PublishFile::sync_locked(bool with_folder, std::string& error) {
    // Takes no lock itself because reopen() calls it with the mutex already held.
    if (fd_ < 0 || fdatasync(fd_) != 0) {
        error = "publish file " + path_ + " cannot be synced: " + std::strerror(fd_ < 0 ? EBADF : errno);
        return false;
    }
    if (!with_folder) return true;
    const auto slash = path_.rfind('/');
    // A new file's name lives in its folder, so the folder needs its own fsync for the name to
    // outlast a power cut. "out" gives ".", "/out" gives "/" and "/var/out" gives "/var".
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path_.substr(0, slash));
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dir >= 0 && fsync(dir) == 0;
    if (!synced) {
        error = "publish file " + path_ + ": its folder cannot be synced: " + std::strerror(errno);
    }
    if (dir >= 0) ::close(dir);
    return synced;
}

// The inode tells a file rotated into place from the one marked earlier, even under the same path.
// On failure both outputs are left untouched.
bool PublishFile::identity(off_t& size, ino_t& inode) {
    const std::lock_guard<std::mutex> lock(mutex_);
    struct stat info {};
    if (fd_ < 0 || fstat(fd_, &info) != 0) return false;
    size = info.st_size;
    inode = info.st_ino;
    return true;
}

void PublishFile::close() {
    // A SIGHUP's reopen may be under way on the signal thread.
    const std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

} // namespace site
