#include "store/publish_repair.h"

#include <sys/types.h>

#include <map>
#include <memory>

#include <json/reader.h>
#include <json/value.h>

namespace site {

namespace {

// What the lines of one data id since the mark say.
struct UnitLines {
    long long count = 0;
    std::string last_hex;
    // The row taken for the last line: the last one up to the same count with its
    // record, else the first later one with it.
    long long rows = 0;
    long long at_count = 0;   // seq, 0: none
    long long later = 0;      // seq, 0: none
    long long matched() const { return at_count != 0 ? at_count : later; }
};

std::string hex_of(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * bytes.size());
    for (const std::uint8_t byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

} // namespace

bool repair_publish_file(PublishFile& publish, HistoryDb& history, PublishRepair& done,
                         std::string& error) {
    done = PublishRepair{};
    const std::optional<PublishMark> mark = history.publish_mark(error);
    if (!error.empty()) return false;
    off_t size = 0;
    ino_t inode = 0;
    if (!publish.identity(size, inode)) {
        error = "publish file " + publish.path() + " cannot be read";
        return false;
    }
    // Lines before the mark were synced whole at the last start: only the file of
    // the mark, at least as long, is read from there.
    const bool same_file = mark && static_cast<long long>(inode) == mark->inode && size >= mark->size;
    const off_t from = same_file ? static_cast<off_t>(mark->size) : 0;

    std::map<std::uint32_t, UnitLines> units;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const auto whole = [&](const std::string& line) {
        Json::Value value;
        std::string ignored;
        if (!reader->parse(line.data(), line.data() + line.size(), &value, &ignored) ||
            !value.isObject() || !value["data_id"].isUInt() || !value["hex"].isString()) {
            return false;
        }
        UnitLines& unit = units[value["data_id"].asUInt()];
        ++unit.count;
        unit.last_hex = value["hex"].asString();
        return true;
    };
    off_t cut = 0;
    if (!publish.cut_damaged_lines(from, whole, cut, error)) return false;
    done.cut_bytes = publish.cut_at_open() + cut;

    const long long newest = history.newest_seq(error);
    if (!error.empty()) return false;
    if (!mark) {
        // Nothing says what an older file holds: from now on it is known.
        done.marked_only = true;
    } else {
        // Which row each unit's last line since the mark is.
        if (!history.rows_after(mark->seq, [&](const HistoryRow& row) {
                const auto found = units.find(row.data_id);
                if (found == units.end()) return true;
                UnitLines& unit = found->second;
                ++unit.rows;
                if (unit.later != 0 || hex_of(row.record) != unit.last_hex) return true;
                if (unit.rows <= unit.count) {
                    unit.at_count = row.seq; // the last one up to the count
                } else {
                    unit.later = row.seq;
                }
                return true;
            }, error)) {
            return false;
        }
        bool appended_all = true;
        if (!history.rows_after(mark->seq, [&](const HistoryRow& row) {
                const auto found = units.find(row.data_id);
                if (found != units.end() && row.seq <= found->second.matched()) return true;
                const std::string line =
                    publish_line(row.type, row.data_id, row.record.data(),
                                 static_cast<unsigned>(row.record.size()), false, row.time,
                                 false, true);
                if (!publish.append(line, error)) {
                    appended_all = false;
                    return false;
                }
                if (done.appended++ == 0) done.first_seq = row.seq;
                done.last_seq = row.seq;
                return true;
            }, error) || !appended_all) {
            return false;
        }
    }
    // The mark may only say what is on the disk.
    if (!publish.sync(publish.made(), error)) return false;
    if (!publish.identity(size, inode)) {
        error = "publish file " + publish.path() + " cannot be read";
        return false;
    }
    return history.set_publish_mark(
        PublishMark{newest, static_cast<long long>(size), static_cast<long long>(inode)}, error);
}

std::string repair_summary(const PublishFile& publish, const PublishRepair& done) {
    if (done.cut_bytes == 0 && done.appended == 0) return "";
    std::string line = "publish file " + publish.path() + ":";
    if (done.cut_bytes > 0) line += " cut " + std::to_string(done.cut_bytes) + " bytes of a damaged end";
    if (done.appended > 0) {
        line += std::string(done.cut_bytes > 0 ? "," : "") + " appended " +
                std::to_string(done.appended) + (done.appended == 1 ? " record" : " records") +
                " from history rows " + std::to_string(done.first_seq) + "-" +
                std::to_string(done.last_seq);
    }
    return line;
}

} // namespace site
