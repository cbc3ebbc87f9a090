#include "store/publish_repair.h"

#include <sys/types.h>

#include <map>
#include <memory>

#include <json/reader.h>
#include <json/value.h>

namespace site {

namespace {

// Lines of a unit's rounds that no row holds: the round in progress at the cut
// (published, not stored), and rounds whose storing failed. The newest lines that
// are looked for among the rows, newest first.
constexpr std::size_t kLinesLookedFor = 8;

// What the lines of one data id since the mark say.
struct UnitLines {
    long long count = 0;
    std::vector<std::string> last_hex; // of the newest lines, newest first
    // Per line looked for: the row taken for it, the last one up to the line's count
    // with its record, else the first later one with it (seq, 0: none).
    long long rows = 0;
    long long at_count[kLinesLookedFor] = {};
    long long later[kLinesLookedFor] = {};
    // The row of the newest line that a row holds; 0: none does.
    long long matched() const {
        for (std::size_t j = 0; j < last_hex.size(); ++j) {
            if (at_count[j] != 0) return at_count[j];
            if (later[j] != 0) return later[j];
        }
        return 0;
    }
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
        unit.last_hex.insert(unit.last_hex.begin(), value["hex"].asString());
        if (unit.last_hex.size() > kLinesLookedFor) unit.last_hex.pop_back();
        return true;
    };
    off_t cut = 0;
    if (!publish.cut_damaged_lines(from, whole, cut, error)) return false;
    done.cut_bytes = publish.cut_at_open() + cut;

    const long long newest = history.newest_seq(error);
    if (!error.empty()) return false;
    if (!mark || publish.made()) {
        // Nothing says what an older file holds, and a new file begins with this run's
        // records (a made file is synced with its folder below, as SIGHUP's new file
        // is: a cut does not take it away again). From now on it is known.
        done.marked_only = true;
    } else {
        // Which row each unit's last line since the mark is.
        if (!history.rows_after(mark->seq, [&](const HistoryRow& row) {
                const auto found = units.find(row.data_id);
                if (found == units.end()) return true;
                UnitLines& unit = found->second;
                ++unit.rows;
                const std::string hex = hex_of(row.record);
                for (std::size_t j = 0; j < unit.last_hex.size(); ++j) {
                    // Line j (newest first) is the unit's line number count - j.
                    if (unit.later[j] != 0 || hex != unit.last_hex[j]) continue;
                    if (unit.rows <= unit.count - static_cast<long long>(j)) {
                        unit.at_count[j] = row.seq;
                    } else {
                        unit.later[j] = row.seq;
                    }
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
