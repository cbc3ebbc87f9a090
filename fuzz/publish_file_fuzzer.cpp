// The publish file as the agent reads it back and writes it: a file left by an
// earlier run holding any bytes, then a publish line of a record of any bytes.
// - open keeps the file up to the end of its last whole line, byte for byte, less
//   the lines from the first that holds a NUL byte (the file here is within the
//   64 KiB open looks at), and cuts off only that (a power cut's torn end);
// - the appended line follows whole: one line, one JSON object with exactly the
//   record's members, its hex the record byte for byte;
// - a torn part of the next line, as a power cut leaves it, is cut off again by
//   reopen, and nothing before it changes.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "fuzz_support.h"
#include "store/publish_file.h"

namespace {

const std::string& scratch_path() {
    static const std::string path = "/dev/shm/kpx-fuzz-publish-" + std::to_string(getpid());
    return path;
}

void write_file(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

std::string read_file(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY);
    FUZZ_CHECK(fd >= 0);
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return bytes;
}

std::string whole_lines(const std::string& bytes) {
    const std::size_t end = bytes.rfind('\n');
    std::string kept = end == std::string::npos ? std::string() : bytes.substr(0, end + 1);
    const std::size_t nul = kept.find('\0');
    if (nul == std::string::npos) return kept;
    const std::size_t line_start = kept.rfind('\n', nul);
    return line_start == std::string::npos ? std::string() : kept.substr(0, line_start + 1);
}

// The line read back as a reader of the publish file reads it.
void check_line(const std::string& line, int type, std::uint32_t data_id,
                const std::vector<std::uint8_t>& record, bool urgent, const std::string& time,
                bool restored, bool from_history) {
    FUZZ_CHECK(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1);
    Json::CharReaderBuilder builder;
    builder["strictRoot"] = true;
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = true;
    Json::Value value;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    FUZZ_CHECK(reader->parse(line.data(), line.data() + line.size() - 1, &value, &errors));
    FUZZ_CHECK(value.isObject());
    std::set<std::string> members = {"type", "data_id", "length", "time", "urgent", "hex"};
    if (restored) members.insert("restored");
    if (from_history) members.insert("from_history");
    const auto names = value.getMemberNames();
    FUZZ_CHECK(std::set<std::string>(names.begin(), names.end()) == members);
    FUZZ_CHECK(value["type"].isInt() && value["type"].asInt() == type);
    FUZZ_CHECK(value["data_id"].isUInt() && value["data_id"].asUInt() == data_id);
    FUZZ_CHECK(value["length"].isUInt() && value["length"].asUInt() == record.size());
    FUZZ_CHECK(value["time"].isString() && value["time"].asString() == time);
    FUZZ_CHECK(value["urgent"].isBool() && value["urgent"].asBool() == urgent);
    if (restored) FUZZ_CHECK(value["restored"].isBool() && value["restored"].asBool());
    if (from_history) FUZZ_CHECK(value["from_history"].isBool() && value["from_history"].asBool());
    FUZZ_CHECK(value["hex"].isString());
    const std::string hex = value["hex"].asString();
    FUZZ_CHECK(hex.size() == 2 * record.size());
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < record.size(); ++i) {
        FUZZ_CHECK(hex[2 * i] == digits[record[i] >> 4] && hex[2 * i + 1] == digits[record[i] & 0x0F]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::uint8_t flags = input.u8();
    const int type = static_cast<int>(input.u32());
    const std::uint32_t data_id = input.u32();
    std::vector<std::uint8_t> record(input.u16() % 1024);
    input.bytes(record.data(), record.size());
    // The agent's time text is ASCII; any of it goes through.
    std::string time(input.u8() % 40, ' ');
    for (char& c : time) c = static_cast<char>(0x20 + input.u8() % 0x5F);
    const std::size_t torn = input.u16(); // how much of the line a power cut leaves
    // The rest is the file an earlier run left.
    std::string left(input.u16() % 4096, '\0');
    input.bytes(reinterpret_cast<std::uint8_t*>(&left[0]), left.size());

    const std::string& path = scratch_path();
    write_file(path, left);
    site::PublishFile file;
    std::string error;
    FUZZ_CHECK(file.open(path, error));
    const std::string kept = whole_lines(left);
    FUZZ_CHECK(read_file(path) == kept);

    const bool urgent = flags & 1;
    const bool restored = flags & 2;
    const bool from_history = flags & 4;
    const std::string line =
        site::publish_line(type, data_id, record.data(), static_cast<unsigned>(record.size()), urgent,
                           time, restored, from_history);
    check_line(line, type, data_id, record, urgent, time, restored, from_history);
    FUZZ_CHECK(file.append(line, error));
    FUZZ_CHECK(read_file(path) == kept + line);

    // A power cut in the middle of the next line, then the agent's start again.
    const std::string part = line.substr(0, torn % line.size());
    write_file(path, kept + line + part);
    FUZZ_CHECK(file.reopen(error));
    FUZZ_CHECK(read_file(path) == kept + line);
    file.close();
    ::unlink(path.c_str());
    return 0;
}
