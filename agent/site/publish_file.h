// The publish file: one JSON object per published record and line, appended, e.g.
//   {"data_id":1001,"hex":"e9030000...","length":851,"time":"2025-03-14T09:26:53+01:00",
//    "type":5314,"urgent":false}
// (on one line). Each line goes out in one write(2) to a file opened for appending,
// so lines of different units never interleave.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace site {

std::string publish_line(int type, std::uint32_t data_id, const unsigned char* data,
                         unsigned int length, bool urgent, const std::string& time);

class PublishFile {
public:
    PublishFile() = default;
    ~PublishFile();
    PublishFile(const PublishFile&) = delete;
    PublishFile& operator=(const PublishFile&) = delete;

    bool open(const std::string& path, std::string& error);
    // Safe from several line threads at once.
    bool append(const std::string& line, std::string& error);
    void close();

    bool created() const { return created_; } // the file did not exist before open()
    const std::string& path() const { return path_; }

private:
    std::mutex mutex_;
    int fd_ = -1;
    bool created_ = false;
    std::string path_;
};

} // namespace site
