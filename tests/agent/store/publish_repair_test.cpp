// The publish file's repair at start, on crash states made by hand: whatever a
// power cut left of the publish file (a torn or NUL-filled end, lines missing, the
// file gone), the repair leaves it with every stored row's record, in the order
// stored, each line whole, and appends nothing the file already holds.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "store/history_db.h"
#include "store/publish_file.h"
#include "store/publish_repair.h"

namespace {

struct Line {
    std::uint32_t data_id = 0;
    std::string hex;
    bool from_history = false;
};

std::string full_hex(const std::vector<unsigned char>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

// A record's data id and mark byte (byte 100) as they read in hex: enough to tell
// the rounds of a case apart, short enough to read in a failure.
std::string short_of_hex(const std::string& hex) {
    return hex.size() < 202 ? hex : hex.substr(0, 8) + ":" + hex.substr(200, 2);
}
std::string hex_of(const std::vector<unsigned char>& bytes) { return short_of_hex(full_hex(bytes)); }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Every line must be whole: a newline at its end, no NUL, one JSON object.
std::vector<Line> whole_lines(const std::string& text) {
    std::vector<Line> lines;
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the file ends in a torn line";
    EXPECT_EQ(text.find('\0'), std::string::npos) << "the file holds a NUL byte";
    std::istringstream in(text);
    std::string line;
    Json::CharReaderBuilder builder;
    while (std::getline(in, line)) {
        Json::Value value;
        std::string errors;
        std::istringstream one(line);
        if (!Json::parseFromStream(builder, one, &value, &errors) || !value.isObject()) {
            ADD_FAILURE() << "not a JSON object: " << line;
            continue;
        }
        lines.push_back({value["data_id"].asUInt(), short_of_hex(value["hex"].asString()),
                         value.get("from_history", false).asBool()});
    }
    return lines;
}

// Ends of the file's lines: ends[i] is the size of the first i + 1 lines.
std::vector<std::size_t> line_ends(const std::string& text) {
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') ends.push_back(i + 1);
    }
    return ends;
}

struct Round {
    std::uint32_t data_id;
    unsigned char mark; // makes the record its own, unless two rounds share it
};

struct CrashCase {
    const char* name;
    std::vector<Round> rounds;
    // What the cut left of the file's text.
    std::function<std::string(const std::string&)> damage;
    bool round_in_progress = false; // the last round was published, not stored
    std::size_t appended;           // records the repair must write from the history
};

class PublishRepairTest : public ::testing::TestWithParam<CrashCase> {
protected:
    void SetUp() override {
        base_ = ::testing::TempDir() + "publish_repair_" + std::to_string(getpid());
        remove_files();
    }
    void TearDown() override { remove_files(); }
    void remove_files() {
        for (const char* suffix : {".jsonl", ".db", ".db-wal", ".db-shm", ".db-journal"}) {
            ::unlink((base_ + suffix).c_str());
        }
    }
    std::string publish_path() const { return base_ + ".jsonl"; }
    std::string history_path() const { return base_ + ".db"; }

    // A start: both files opened, the publish file repaired.
    void start(site::PublishFile& publish, site::HistoryDb& history, site::PublishRepair& done) {
        std::string error;
        ASSERT_TRUE(publish.open(publish_path(), error)) << error;
        ASSERT_TRUE(history.open_for_writing(history_path(), error)) << error;
        ASSERT_TRUE(site::repair_publish_file(publish, history, done, error)) << error;
    }

    std::string base_;
};

std::string cut_bytes(const std::string& text, std::size_t count) {
    return text.substr(0, text.size() - count);
}

TEST_P(PublishRepairTest, LeavesEveryStoredRecordInOrderAndEveryLineWhole) {
    const CrashCase& crash = GetParam();
    std::vector<std::vector<unsigned char>> records;
    std::string in_progress; // the hex of the round published but not stored
    {
        site::PublishFile publish;
        site::HistoryDb history;
        site::PublishRepair done;
        start(publish, history, done);
        EXPECT_TRUE(done.marked_only);
        std::string error;
        for (std::size_t i = 0; i < crash.rounds.size(); ++i) {
            std::vector<unsigned char> record(851, 0);
            std::memcpy(record.data(), &crash.rounds[i].data_id, 4);
            record[100] = crash.rounds[i].mark;
            // The framework's order: published, then stored.
            ASSERT_TRUE(publish.append(site::publish_line(5314, crash.rounds[i].data_id,
                                                          record.data(), 851, false, "t"),
                                       error))
                << error;
            if (crash.round_in_progress && i + 1 == crash.rounds.size()) {
                in_progress = hex_of(record);
                break;
            }
            ASSERT_TRUE(history.append(crash.rounds[i].data_id, 5314, "t", record.data(), 851, error))
                << error;
            records.push_back(record);
        }
    }
    write_file(publish_path(), crash.damage(read_file(publish_path())));

    site::PublishRepair done;
    {
        site::PublishFile publish;
        site::HistoryDb history;
        start(publish, history, done);
    }
    EXPECT_EQ(done.appended, static_cast<long long>(crash.appended));
    const std::vector<Line> lines = whole_lines(read_file(publish_path()));
    // Every stored record, in order; the round in progress may stay at its place.
    std::vector<std::string> stored;
    for (const auto& record : records) stored.push_back(hex_of(record));
    std::vector<std::string> kept;
    std::size_t from_history = 0;
    for (const Line& line : lines) {
        if (!line.from_history && line.hex == in_progress) continue;
        kept.push_back(line.hex);
        from_history += line.from_history;
    }
    EXPECT_EQ(from_history, crash.appended);
    // Rows of one unit keep their order; units may interleave otherwise.
    for (const std::uint32_t data_id : {1001u, 1002u}) {
        std::vector<std::string> want, got;
        for (std::size_t i = 0; i < records.size(); ++i) {
            std::uint32_t id = 0;
            std::memcpy(&id, records[i].data(), 4);
            if (id == data_id) want.push_back(stored[i]);
        }
        for (const Line& line : lines) {
            if (line.data_id == data_id && std::find(stored.begin(), stored.end(), line.hex) != stored.end()) {
                got.push_back(line.hex);
            }
        }
        EXPECT_EQ(got, want) << "unit " << data_id;
    }

    // A second start finds nothing to do.
    const std::string repaired = read_file(publish_path());
    {
        site::PublishFile publish;
        site::HistoryDb history;
        site::PublishRepair again;
        start(publish, history, again);
        EXPECT_EQ(again.appended, 0);
        EXPECT_EQ(again.cut_bytes, 0);
    }
    EXPECT_EQ(read_file(publish_path()), repaired);
}

std::vector<Round> six_of_one() {
    return {{1001, 1}, {1001, 2}, {1001, 3}, {1001, 4}, {1001, 5}, {1001, 6}};
}
std::vector<Round> two_units() {
    return {{1001, 1}, {1002, 1}, {1001, 2}, {1002, 2}, {1001, 3}, {1002, 3}, {1001, 4}, {1002, 4}};
}

// The text up to the end of its first `kept` lines.
std::function<std::string(const std::string&)> keep_lines(std::size_t kept) {
    return [kept](const std::string& text) {
        return std::string(text.substr(0, kept == 0 ? 0 : line_ends(text)[kept - 1]));
    };
}
std::string as_left(const std::string& text) { return text; }

INSTANTIATE_TEST_SUITE_P(
    Crashes, PublishRepairTest,
    ::testing::Values(
        CrashCase{"nothing_lost", six_of_one(), as_left, false, 0},
        CrashCase{"torn_last_line", six_of_one(),
                  [](const std::string& t) { return std::string(cut_bytes(t, 700)); },
                  false, 1},
        // The size reached the disk, the data of the last 2 lines did not.
        CrashCase{"nul_filled_end", six_of_one(),
                  [](const std::string& t) {
                      const std::size_t from = line_ends(t)[3];
                      return std::string(t.substr(0, from) + std::string(t.size() - from, '\0'));
                  },
                  false, 2},
        // A block of NULs inside, whole lines after it: the line holding it and all
        // after go, and come back from the history.
        CrashCase{"nul_block_inside", six_of_one(),
                  [](const std::string& t) {
                      std::string damaged = t;
                      const std::size_t at = line_ends(t)[1] + 10;
                      std::fill(damaged.begin() + static_cast<long>(at),
                                damaged.begin() + static_cast<long>(at) + 512, '\0');
                      return std::string(damaged);
                  },
                  false, 4},
        CrashCase{"garbage_line", six_of_one(),
                  [](const std::string& t) {
                      const std::size_t at = line_ends(t)[3];
                      return std::string(t.substr(0, at) + "{\"data_id\":10\n" + t.substr(at));
                  },
                  false, 2},
        CrashCase{"last_three_missing", six_of_one(), keep_lines(3), false, 3},
        CrashCase{"empty", six_of_one(), keep_lines(0), false, 6},
        CrashCase{"two_units_last_three_missing", two_units(), keep_lines(5), false, 3},
        // Two rounds of a unit with the same record: counts, not the record alone,
        // tell which of them the last line is.
        CrashCase{"repeated_record", {{1001, 1}, {1001, 7}, {1001, 7}, {1001, 7}, {1001, 8}},
                  keep_lines(2), false, 3},
        CrashCase{"round_in_progress_kept", six_of_one(), as_left, true, 0},
        CrashCase{"round_in_progress_lost", six_of_one(), keep_lines(4), true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A file replaced since the mark (log rotation) is read whole, and gets what it
// lacks of the rows since the mark; lines of the old file before it are not
// written again once the new file shows how far the unit got.
TEST(PublishRepair, AFileReplacedSinceTheMarkIsReadWhole) {
    const std::string base = ::testing::TempDir() + "publish_rotated_" + std::to_string(getpid());
    const std::string publish_path = base + ".jsonl", history_path = base + ".db";
    for (const char* suffix : {".jsonl", ".jsonl.1", ".db", ".db-wal", ".db-shm"}) ::unlink((base + suffix).c_str());
    std::string error;
    std::vector<std::string> lines;
    {
        site::PublishFile publish;
        site::HistoryDb history;
        site::PublishRepair done;
        ASSERT_TRUE(publish.open(publish_path, error)) << error;
        ASSERT_TRUE(history.open_for_writing(history_path, error)) << error;
        ASSERT_TRUE(site::repair_publish_file(publish, history, done, error)) << error;
        for (unsigned char i = 1; i <= 6; ++i) {
            std::vector<unsigned char> record(851, i);
            if (i == 4) {
                ASSERT_EQ(::rename(publish_path.c_str(), (base + ".jsonl.1").c_str()), 0);
                ASSERT_TRUE(publish.reopen(error)) << error;
            }
            const std::string line = site::publish_line(5314, 1001, record.data(), 851, false, "t");
            ASSERT_TRUE(publish.append(line, error)) << error;
            ASSERT_TRUE(history.append(1001, 5314, "t", record.data(), 851, error)) << error;
            lines.push_back(line);
        }
    }
    // The cut took the new file's last line.
    write_file(publish_path, lines[3] + lines[4]);
    site::PublishFile publish;
    site::HistoryDb history;
    site::PublishRepair done;
    ASSERT_TRUE(publish.open(publish_path, error)) << error;
    ASSERT_TRUE(history.open_for_writing(history_path, error)) << error;
    ASSERT_TRUE(site::repair_publish_file(publish, history, done, error)) << error;
    EXPECT_EQ(done.appended, 1);
    const auto repaired = whole_lines(read_file(publish_path));
    ASSERT_EQ(repaired.size(), 3u);
    EXPECT_EQ(repaired[2].hex, hex_of(std::vector<unsigned char>(851, 6)));
    publish.close();
    history.close();
    for (const char* suffix : {".jsonl", ".jsonl.1", ".db", ".db-wal", ".db-shm"}) ::unlink((base + suffix).c_str());
}


// The start on a history an unclean stop left in either journal mode: the rows it
// committed, and only those, come back to a publish file that lost its last lines;
// the round whose commit the journal rolls back stays a line without a row.
struct UncleanStop {
    const char* name;
    site::HistoryJournal journal;
};

class UncleanStopTest : public ::testing::TestWithParam<UncleanStop> {};

TEST_P(UncleanStopTest, TheStartAppendsTheCommittedRowsOnly) {
    const std::string base = ::testing::TempDir() + "publish_unclean_" + std::to_string(getpid());
    const std::string publish_path = base + ".jsonl", history_path = base + ".db";
    const auto remove_files = [&] {
        for (const char* suffix : {".jsonl", ".db", ".db-wal", ".db-shm", ".db-journal"}) ::unlink((base + suffix).c_str());
    };
    remove_files();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Six rounds stored, a seventh published and dying in its commit, with
        // pages of it already in the database file.
        site::PublishFile publish;
        site::HistoryDb history;
        site::PublishRepair done;
        std::string error;
        if (!publish.open(publish_path, error) ||
            !history.open_for_writing(history_path, error, GetParam().journal) ||
            !site::repair_publish_file(publish, history, done, error)) {
            _exit(1);
        }
        for (unsigned char i = 1; i <= 7; ++i) {
            std::vector<unsigned char> record(851, i);
            if (!publish.append(site::publish_line(5314, 1001, record.data(), 851, false, "t"), error)) _exit(1);
            if (i == 7) break;
            if (!history.append(1001, 5314, "t", record.data(), 851, error)) _exit(1);
        }
        sqlite3* db = nullptr;
        if (sqlite3_open(history_path.c_str(), &db) != SQLITE_OK) _exit(1);
        sqlite3_exec(db, "PRAGMA cache_size=1; BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < 300; ++i) {
            sqlite3_exec(db,
                         "INSERT INTO device_history (data_id, type, time, record)"
                         " VALUES (1001, 5314, 't', x'07')",
                         nullptr, nullptr, nullptr);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const bool hot_journal = GetParam().journal == site::HistoryJournal::Rollback;
    EXPECT_EQ(::access((history_path + "-journal").c_str(), F_OK) == 0, hot_journal);
    EXPECT_EQ(::access((history_path + "-wal").c_str(), F_OK) == 0, !hot_journal);
    // The cut took the lines of rounds 5, 6 and 7.
    const std::string text = read_file(publish_path);
    write_file(publish_path, text.substr(0, line_ends(text)[3]));

    site::PublishFile publish;
    site::HistoryDb history;
    site::PublishRepair done;
    std::string error;
    ASSERT_TRUE(publish.open(publish_path, error)) << error;
    ASSERT_TRUE(history.open_for_writing(history_path, error, GetParam().journal)) << error;
    ASSERT_TRUE(site::repair_publish_file(publish, history, done, error)) << error;
    EXPECT_EQ(done.appended, 2);
    EXPECT_EQ(done.first_seq, 5);
    EXPECT_EQ(done.last_seq, 6);
    const auto lines = whole_lines(read_file(publish_path));
    ASSERT_EQ(lines.size(), 6u);
    for (unsigned char i = 1; i <= 6; ++i) {
        EXPECT_EQ(lines[i - 1].hex, hex_of(std::vector<unsigned char>(851, i))) << "round " << int(i);
        EXPECT_EQ(lines[i - 1].from_history, i >= 5) << "round " << int(i);
    }
    publish.close();
    history.close();
    remove_files();
}

INSTANTIATE_TEST_SUITE_P(Journals, UncleanStopTest,
                         ::testing::Values(UncleanStop{"wal_log_left", site::HistoryJournal::Wal},
                                           UncleanStop{"delete_hot_journal", site::HistoryJournal::Rollback}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
