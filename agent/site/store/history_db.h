// Device history in an SQLite database (libsqlite3): one row per stored record,
// committed before append() returns. The newest row of a data id is what a device
// is restored from at start.
//
//   CREATE TABLE device_history (
//     seq     INTEGER PRIMARY KEY AUTOINCREMENT, -- order of storing
//     data_id INTEGER NOT NULL,                  -- the device's data id
//     type    INTEGER NOT NULL,                  -- record type id (5314 for KPX7040_R4)
//     time    TEXT    NOT NULL,                  -- ISO 8601 local time of storing
//     record  BLOB    NOT NULL);                 -- the record's bytes
//   CREATE INDEX device_history_by_data_id ON device_history (data_id, seq);
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace site {

struct HistoryRow {
    long long seq = 0;
    std::uint32_t data_id = 0;
    int type = 0;
    std::string time;
    std::vector<std::uint8_t> record;
    // From latest(): the row stored before it for the same data id (seq 0: none).
    long long previous_seq = 0;
    std::vector<std::uint8_t> previous;
};

// Wal: one sync per row (the agent's); Rollback: SQLite's rollback journal for
// file systems without WAL, with the journal's removal synced too.
enum class HistoryJournal { Wal, Rollback };

// Where the publish file stood, synced, at the last start: it held every row up to
// `seq` and was `size` bytes long (see publish_repair.h).
struct PublishMark {
    long long seq = 0;
    long long size = 0;
    long long inode = 0;
};

class HistoryDb {
public:
    HistoryDb() = default;
    ~HistoryDb();
    HistoryDb(const HistoryDb&) = delete;
    HistoryDb& operator=(const HistoryDb&) = delete;

    // For the agent: opens or creates the database and its table, and makes sure
    // it can be written.
    bool open_for_writing(const std::string& path, std::string& error,
                          HistoryJournal journal = HistoryJournal::Wal);
    // For show: changes no row. A hot journal an unclean stop left is rolled back;
    // a cleanly closed history is left as it was found, with no log or index beside
    // it (see the .cpp).
    bool open_for_reading(const std::string& path, std::string& error);
    void close();

    // Safe from several line threads at once.
    bool append(std::uint32_t data_id, int type, const std::string& time,
                const unsigned char* data, unsigned int length, std::string& error);
    // The newest row of `data_id`, if there is one; `error` is set on failure.
    std::optional<HistoryRow> newest(std::uint32_t data_id, std::string& error);
    // The newest `count` rows (of one data id, or of all; every row for 0), oldest
    // first, each with its previous row.
    bool latest(std::optional<std::uint32_t> data_id, long long count,
                std::vector<HistoryRow>& rows, std::string& error);

    // Every row with a seq above `seq`, in seq order, handed to `visit` one at a time
    // (a long run's rows need not fit in memory); `visit` returns false to stop.
    bool rows_after(long long seq, const std::function<bool(const HistoryRow&)>& visit,
                    std::string& error);
    long long newest_seq(std::string& error);
    // The publish file's mark, if the history has one; `error` is set on failure.
    std::optional<PublishMark> publish_mark(std::string& error);
    bool set_publish_mark(const PublishMark& mark, std::string& error);

    const std::string& path() const { return path_; }

private:
    bool fail(const std::string& what, std::string& error);
    bool store_trial_row(std::string& error);
    // The row under `statement` (seq, data id, type, time, record); false with
    // `error` if it is damaged.
    bool read_row(sqlite3_stmt* statement, HistoryRow& row, std::string& error) const;
    bool select(const char* sql, std::optional<std::uint32_t> data_id, long long count,
                std::vector<HistoryRow>& rows, std::string& error);

    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    std::string path_;
};

} // namespace site
