/*
 * Turns a record into one line of JSON text and appends such lines to a file whose descriptor
 * stays open between calls. Building the text touches no shared state, so it needs no lock. Only
 * the append takes the mutex: opening and closing must not overlap with it.
 */
#include "publish_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <json/value.h>
#include <json/writer.h>

namespace site {

std::string publish_line(int type, std::uint32_t data_id, const unsigned char* data,
                         unsigned int length, bool urgent, const std::string& time) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2u * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: 0xE9 gives 14 and 9, written as "e9".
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
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    // The newline belongs to the text because append() writes exactly what it is given.
    return Json::writeString(builder, record) + "\n";
}

PublishFile::~PublishFile() { close(); }

bool PublishFile::open(const std::string& path, std::string& error) {
    struct stat info {};
    // Checked before O_CREAT can make the file; afterwards an old and a new file look alike.
    const bool existed = stat(path.c_str(), &info) == 0;
    if (existed && S_ISDIR(info.st_mode)) {
        error = "cannot open publish file " + path + ": it is a directory";
        return false;
    }
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        error = "cannot open publish file " + path + ": " + std::strerror(errno);
        return false;
    }
    created_ = !existed;
    path_ = path;
    return true;
}

bool PublishFile::append(const std::string& line, std::string& error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) {
        error = "publish file is not open";
        return false;
    }
    const ssize_t written = ::write(fd_, line.data(), line.size());
    if (written != static_cast<ssize_t>(line.size())) {
        error = "cannot write publish file " + path_ + ": " +
                (written < 0 ? std::strerror(errno) : "short write");
        return false;
    }
    return true;
}

void PublishFile::close() {
    if (fd_ >= 0) ::close(fd_);
    // With -1 a second close, such as the destructor's, does nothing, and append() reports a
    // closed file.
    fd_ = -1;
}

} // namespace site
