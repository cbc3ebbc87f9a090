// The publish file: one JSON object per published record and line, appended, e.g.
//   {"data_id":1001,"hex":"e9030000...","length":851,"time":"2025-03-14T09:26:53+01:00",
//    "type":5314,"urgent":false}
// (on one line; a restored round also carries "restored":true, a line the start's
// repair wrote from a history row "from_history":true). A line is written
// whole or not at all: after a failed or short write the file is cut back to the
// end of its last whole line, so every line is one JSON object.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace site {

std::string publish_line(int type, std::uint32_t data_id, const unsigned char* data,
                         unsigned int length, bool urgent, const std::string& time,
                         bool restored = false, bool from_history = false);

class PublishFile {
public:
    PublishFile() = default;
    ~PublishFile();
    PublishFile(const PublishFile&) = delete;
    PublishFile& operator=(const PublishFile&) = delete;

    // Opens or creates a regular file; a torn last line left by an earlier run is
    // cut off.
    bool open(const std::string& path, std::string& error);
    // Closes and opens the path again (after log rotation moved the file away).
    bool reopen(std::string& error);
    // Safe from several line threads at once.
    bool append(const std::string& line, std::string& error);
    void close();

    // Hands every line from `from` (a line's start) on to `whole`, its newline left
    // off, and cuts the file at the first line that is not whole: without a newline,
    // with a NUL byte (a power cut can leave a block of them), or refused by `whole`.
    // `cut` says how many bytes went.
    bool cut_damaged_lines(off_t from, const std::function<bool(const std::string&)>& whole,
                           off_t& cut, std::string& error);
    // To the disk, with the folder's entry when `with_folder` (a file made by this run).
    bool sync(bool with_folder, std::string& error);
    // The file's size and inode number; false if it cannot be read.
    bool identity(off_t& size, ino_t& inode);
    // Whether open() made the file; the bytes of a torn end it cut.
    bool made() const { return made_; }
    off_t cut_at_open() const { return cut_at_open_; }

    const std::string& path() const { return path_; }

private:
    bool open_locked(std::string& error);
    bool sync_locked(bool with_folder, std::string& error);

    std::mutex mutex_;
    int fd_ = -1;
    std::string path_;
    bool made_ = false;
    off_t cut_at_open_ = 0;
};

} // namespace site
