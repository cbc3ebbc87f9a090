#include "store/publish_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <json/value.h>
#include <json/writer.h>

#include "base/regular_file.h"

namespace site {

std::string publish_line(int type, std::uint32_t data_id, const unsigned char* data,
                         unsigned int length, bool urgent, const std::string& time,
                         bool restored) {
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
    if (restored) record["restored"] = true;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, record) + "\n";
}

namespace {

// The size of the file up to the end of its last whole line.
off_t whole_lines_end(int fd, off_t size) {
    char buffer[4096];
    off_t end = size;
    while (end > 0) {
        const off_t from = end > static_cast<off_t>(sizeof buffer) ? end - static_cast<off_t>(sizeof buffer) : 0;
        const ssize_t got = pread(fd, buffer, static_cast<std::size_t>(end - from), from);
        if (got != end - from) return size; // unreadable: leave it as it is
        for (ssize_t i = got; i > 0; --i) {
            if (buffer[i - 1] == '\n') return from + i;
        }
        end = from;
    }
    return 0;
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
    fd_ = open_regular(path_, O_RDWR | O_APPEND | O_CREAT, 0644, reason);
    if (fd_ < 0) {
        error = "publish file " + path_ + (reason.rfind("is ", 0) == 0 ? " " : " cannot be opened: ") + reason;
        return false;
    }
    struct stat info {};
    if (fstat(fd_, &info) == 0 && info.st_size > 0) {
        const off_t end = whole_lines_end(fd_, info.st_size);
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
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return open_locked(error);
}

bool PublishFile::append(const std::string& line, std::string& error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) {
        error = "publish file " + path_ + " is not open";
        return false;
    }
    struct stat info {};
    if (fstat(fd_, &info) != 0) {
        error = "cannot write publish file " + path_ + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < line.size()) {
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

void PublishFile::close() {
    // A SIGHUP's reopen may be under way on the signal thread.
    const std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

} // namespace site
