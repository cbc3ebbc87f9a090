#include "store/history_db.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>

#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include "base/regular_file.h"

namespace site {

namespace {

constexpr int kBusyTimeoutMs = 5000; // a concurrent `show` holds a read lock briefly

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS device_history ("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " data_id INTEGER NOT NULL,"
    " type INTEGER NOT NULL,"
    " time TEXT NOT NULL,"
    " record BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS device_history_by_data_id ON device_history (data_id, seq);"
    "CREATE TABLE IF NOT EXISTS publish_mark ("
    " id INTEGER PRIMARY KEY CHECK (id = 1),"
    " seq INTEGER NOT NULL,"
    " size INTEGER NOT NULL,"
    " inode INTEGER NOT NULL);";

constexpr char kInsert[] =
    "INSERT INTO device_history (data_id, type, time, record) VALUES (?1, ?2, ?3, ?4)";

constexpr char kRowsAfter[] =
    "SELECT seq, data_id, type, time, record FROM device_history WHERE seq > ?1 ORDER BY seq";

constexpr char kLatestOfOne[] =
    "SELECT seq, data_id, type, time, record FROM device_history"
    " WHERE data_id = ?1 ORDER BY seq DESC LIMIT ?2";
// Each row with the row stored before it for the same data id: one index lookup
// per row, so the rows are still read in one pass.
#define KPX_WITH_PREVIOUS(where)                                                        \
    "SELECT h.seq, h.data_id, h.type, h.time, h.record, p.seq, p.record"                \
    " FROM device_history h LEFT JOIN device_history p ON p.seq ="                      \
    " (SELECT MAX(seq) FROM device_history WHERE data_id = h.data_id AND seq < h.seq)" \
    where " ORDER BY h.seq DESC LIMIT ?2"
constexpr char kLatestOfOneWithPrevious[] = KPX_WITH_PREVIOUS(" WHERE h.data_id = ?1");
constexpr char kLatestOfAllWithPrevious[] = KPX_WITH_PREVIOUS("");
#undef KPX_WITH_PREVIOUS

std::vector<std::uint8_t> blob_of(sqlite3_stmt* statement, int column) {
    const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
    return std::vector<std::uint8_t>(blob, blob + sqlite3_column_bytes(statement, column));
}

// What is wrong with the row under `statement` (of the selects above), "" if nothing.
// Before any value is read: reading converts it, and its type is then unknown.
std::string damaged_row(sqlite3_stmt* statement) {
    const bool id_number = sqlite3_column_type(statement, 1) == SQLITE_INTEGER;
    const bool type_number = sqlite3_column_type(statement, 2) == SQLITE_INTEGER;
    if (sqlite3_column_type(statement, 3) != SQLITE_TEXT) return "its time is not text";
    if (sqlite3_column_type(statement, 4) != SQLITE_BLOB) return "its record is not a blob";
    if (sqlite3_column_count(statement) > 6 && sqlite3_column_type(statement, 5) != SQLITE_NULL &&
        sqlite3_column_type(statement, 6) != SQLITE_BLOB) {
        return "the record of the row before it is not a blob";
    }
    const sqlite3_int64 data_id = id_number ? sqlite3_column_int64(statement, 1) : -1;
    if (data_id < 0 || data_id > 0xFFFFFFFFLL) return "its data id is not a number from 0 to 4294967295";
    const sqlite3_int64 type = type_number ? sqlite3_column_int64(statement, 2) : 0;
    if (!type_number || type < INT_MIN || type > INT_MAX) return "its type is not an integer record type";
    return "";
}

struct Column {
    const char* name;
    const char* type;
    bool not_null;
    int primary_key; // position in the primary key, 0: not part of it
};

constexpr Column kColumns[] = {{"seq", "INTEGER", false, 1},
                               {"data_id", "INTEGER", true, 0},
                               {"type", "INTEGER", true, 0},
                               {"time", "TEXT", true, 0},
                               {"record", "BLOB", true, 0}};

std::string describe(const std::string& type, bool not_null, int primary_key) {
    return type + (primary_key > 0 ? " PRIMARY KEY" : "") + (not_null ? " NOT NULL" : "");
}

constexpr char kNoTable[] = "there is no table device_history";

// Compares the table's columns with the agent's; "" if they are the same.
std::string schema_difference(sqlite3* db) {
    sqlite3_stmt* info = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA table_info(device_history)", -1, &info, nullptr) != SQLITE_OK) {
        return sqlite3_errmsg(db);
    }
    std::string difference;
    std::size_t index = 0;
    while (difference.empty() && sqlite3_step(info) == SQLITE_ROW) {
        const auto text = [info](int column) {
            const unsigned char* value = sqlite3_column_text(info, column);
            return std::string(value != nullptr ? reinterpret_cast<const char*>(value) : "");
        };
        const std::string name = text(1);
        const std::string type = text(2);
        const bool not_null = sqlite3_column_int(info, 3) != 0;
        const int primary_key = sqlite3_column_int(info, 5);
        if (index >= std::size(kColumns)) {
            difference = "table device_history has an extra column " + name;
        } else {
            const Column& want = kColumns[index];
            if (name != want.name) {
                difference = "column " + std::to_string(index + 1) + " of device_history is " + name +
                             ", not " + want.name;
            } else if (type != want.type || not_null != want.not_null || primary_key != want.primary_key) {
                difference = "column " + name + " is " + describe(type, not_null, primary_key) +
                             ", not " + describe(want.type, want.not_null, want.primary_key);
            }
        }
        ++index;
    }
    sqlite3_finalize(info);
    if (index == 0) return kNoTable;
    if (difference.empty() && index < std::size(kColumns)) {
        difference = "table device_history has no column " + std::string(kColumns[index].name);
    }
    return difference;
}

} // namespace

HistoryDb::~HistoryDb() { close(); }

void HistoryDb::close() {
    const std::lock_guard<std::mutex> lock(mutex_);
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    sqlite3_close(db_);
    db_ = nullptr;
}

bool HistoryDb::fail(const std::string& what, std::string& error) {
    error = "history " + path_ + " " + what + ": " +
            (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
    return false;
}

bool HistoryDb::open_for_writing(const std::string& path, std::string& error,
                                 HistoryJournal journal) {
    path_ = path;
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        return fail("cannot be opened", error);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // A damaged file shows here rather than as a failure every round.
    std::string damage;
    const auto first_finding = [](void* out, int, char** values, char**) {
        auto& text = *static_cast<std::string*>(out);
        if (text.empty() && values[0] != nullptr) text = values[0];
        return 0;
    };
    if (sqlite3_exec(db_, "PRAGMA quick_check", first_finding, &damage, nullptr) != SQLITE_OK) {
        return fail("cannot be opened", error);
    }
    if (damage != "ok") {
        error = "history " + path_ + " is damaged: " + damage;
        return false;
    }
    // Another program's table is refused before anything is added to it.
    const std::string difference = schema_difference(db_);
    if (!difference.empty() && difference != kNoTable) {
        error = "history " + path_ + " is not the agent's: " + difference;
        return false;
    }
    // WAL with a sync at every commit: a row is on disk before the poll goes on,
    // and a kill at any moment leaves every committed row. Checkpoints every 256
    // pages keep the log within 1 MiB, rewritten in place rather than grown.
    // The rollback journal needs EXTRA: only then is the journal's unlink, which
    // ends the commit, synced (its directory); without it a power cut can bring the
    // journal back and roll the committed row back.
    const char* settings = journal == HistoryJournal::Wal
                               ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                                 " PRAGMA wal_autocheckpoint=256;"
                               : "PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA;";
    if (sqlite3_exec(db_, settings, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail("cannot be opened", error);
    }
    if (sqlite3_db_readonly(db_, "main") == 1) {
        error = "history " + path_ + " cannot be written: read-only";
        return false;
    }
    if (sqlite3_prepare_v2(db_, kInsert, -1, &insert_, nullptr) != SQLITE_OK) {
        return fail("cannot be written", error);
    }
    // A trial row stored and taken out again in one committed transaction proves
    // that rows can be stored: a refusing trigger, a lock held by another writer or
    // a full file system shows now, not at the first round. The commit writes pages
    // (to the WAL or the rollback journal) whatever its net effect, and the row
    // numbering is put back, so the history holds nothing of the trial.
    return store_trial_row(error);
}

bool HistoryDb::store_trial_row(std::string& error) {
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail("cannot be written", error);
    }
    const unsigned char trial[1] = {0};
    const char* const take_out =
        "DELETE FROM device_history WHERE seq = last_insert_rowid();"
        "UPDATE sqlite_sequence SET seq = (SELECT MAX(seq) FROM device_history)"
        " WHERE name = 'device_history';"
        "DELETE FROM sqlite_sequence WHERE name = 'device_history' AND seq IS NULL;"
        "COMMIT";
    if (append(0, 0, "", trial, sizeof trial, error)) {
        if (sqlite3_exec(db_, take_out, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
        fail("cannot be written", error);
    }
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

bool HistoryDb::open_for_reading(const std::string& path, std::string& error) {
    path_ = path;
    // A FIFO would hold sqlite's open until a writer came.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        error = "history " + path + " cannot be opened: " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "history " + path + " is " + file_kind(info.st_mode) + ", not a regular file";
        return false;
    }
    // Read-only, a connection can neither roll back a hot journal (an unclean stop's,
    // in delete mode) nor remove the log and index it makes beside a cleanly closed
    // WAL history. In those two cases, when the file and its folder can be written,
    // it opens read-write and writes no statement: SQLite rolls the journal back at
    // the first read, and its close takes away the log and index. A log or index
    // that was there (a running agent's, or an unclean stop's) is left as found.
    const bool hot_journal = stat((path + "-journal").c_str(), &info) == 0 && info.st_size > 0;
    const bool wal_files = stat((path + "-wal").c_str(), &info) == 0 ||
                           stat((path + "-shm").c_str(), &info) == 0;
    const auto slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const bool writable = access(path.c_str(), W_OK) == 0 && access(folder.c_str(), W_OK) == 0;
    if (hot_journal && !writable) {
        error = "history " + path + " has a journal (" + path + "-journal) left by an unclean stop, to be"
                " rolled back by a program that can write the history and its folder: the agent's next"
                " start, or `site-agent show` run by such a user";
        return false;
    }
    const bool read_write = writable && (hot_journal || !wal_files);
    if (sqlite3_open_v2(path.c_str(), &db_, read_write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK) {
        return fail("cannot be opened", error);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    if (read_write && sqlite3_exec(db_, "PRAGMA query_only=1", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail("cannot be opened", error);
    }
    return true;
}

bool HistoryDb::append(std::uint32_t data_id, int type, const std::string& time,
                       const unsigned char* data, unsigned int length, std::string& error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (insert_ == nullptr) {
        error = "history is not open for writing";
        return false;
    }
    sqlite3_reset(insert_);
    sqlite3_bind_int64(insert_, 1, data_id);
    sqlite3_bind_int(insert_, 2, type);
    sqlite3_bind_text(insert_, 3, time.data(), static_cast<int>(time.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert_, 4, data, static_cast<int>(length), SQLITE_TRANSIENT);
    // Outside an explicit transaction the statement commits by itself.
    const int rc = sqlite3_step(insert_);
    sqlite3_reset(insert_);
    if (rc != SQLITE_DONE) return fail("cannot be written", error);
    return true;
}

bool HistoryDb::read_row(sqlite3_stmt* statement, HistoryRow& row, std::string& error) const {
    // A row written by another program, or damaged, is refused, not read as
    // something else: SQLite converts any value to the type asked for.
    const std::string damage = damaged_row(statement);
    row.seq = sqlite3_column_int64(statement, 0);
    if (!damage.empty()) {
        error = "history " + path_ + " row " + std::to_string(row.seq) + " is damaged: " + damage;
        return false;
    }
    row.data_id = static_cast<std::uint32_t>(sqlite3_column_int64(statement, 1));
    row.type = sqlite3_column_int(statement, 2);
    const unsigned char* time = sqlite3_column_text(statement, 3);
    row.time.assign(time != nullptr ? reinterpret_cast<const char*>(time) : "",
                    static_cast<std::size_t>(sqlite3_column_bytes(statement, 3)));
    row.record = blob_of(statement, 4);
    return true;
}

bool HistoryDb::select(const char* sql, std::optional<std::uint32_t> data_id, long long count,
                       std::vector<HistoryRow>& rows, std::string& error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    rows.clear();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
        return fail("cannot be read", error);
    }
    if (data_id) sqlite3_bind_int64(statement, 1, *data_id);
    sqlite3_bind_int64(statement, 2, count);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        HistoryRow row;
        if (!read_row(statement, row, error)) {
            sqlite3_finalize(statement);
            rows.clear();
            return false;
        }
        if (sqlite3_column_count(statement) > 6 &&
            sqlite3_column_type(statement, 5) != SQLITE_NULL) {
            row.previous_seq = sqlite3_column_int64(statement, 5);
            row.previous = blob_of(statement, 6);
        }
        rows.push_back(std::move(row));
    }
    std::reverse(rows.begin(), rows.end()); // oldest first
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) return fail("cannot be read", error);
    return true;
}

bool HistoryDb::rows_after(long long seq, const std::function<bool(const HistoryRow&)>& visit,
                           std::string& error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, kRowsAfter, -1, &statement, nullptr) != SQLITE_OK) {
        return fail("cannot be read", error);
    }
    sqlite3_bind_int64(statement, 1, seq);
    int rc = SQLITE_ROW;
    HistoryRow row;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        if (!read_row(statement, row, error)) {
            sqlite3_finalize(statement);
            return false;
        }
        if (!visit(row)) break;
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return fail("cannot be read", error);
    return true;
}

long long HistoryDb::newest_seq(std::string& error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    error.clear();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT COALESCE(MAX(seq), 0) FROM device_history", -1, &statement,
                           nullptr) != SQLITE_OK) {
        fail("cannot be read", error);
        return 0;
    }
    long long seq = 0;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        seq = sqlite3_column_int64(statement, 0);
    } else {
        fail("cannot be read", error);
    }
    sqlite3_finalize(statement);
    return seq;
}

std::optional<PublishMark> HistoryDb::publish_mark(std::string& error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    error.clear();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT seq, size, inode FROM publish_mark WHERE id = 1", -1,
                           &statement, nullptr) != SQLITE_OK) {
        fail("cannot be read", error);
        return std::nullopt;
    }
    std::optional<PublishMark> mark;
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
        mark = PublishMark{sqlite3_column_int64(statement, 0), sqlite3_column_int64(statement, 1),
                           sqlite3_column_int64(statement, 2)};
    } else if (rc != SQLITE_DONE) {
        fail("cannot be read", error);
    }
    sqlite3_finalize(statement);
    return mark;
}

bool HistoryDb::set_publish_mark(const PublishMark& mark, std::string& error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_,
                           "INSERT OR REPLACE INTO publish_mark (id, seq, size, inode)"
                           " VALUES (1, ?1, ?2, ?3)",
                           -1, &statement, nullptr) != SQLITE_OK) {
        return fail("cannot be written", error);
    }
    sqlite3_bind_int64(statement, 1, mark.seq);
    sqlite3_bind_int64(statement, 2, mark.size);
    sqlite3_bind_int64(statement, 3, mark.inode);
    const int rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) return fail("cannot be written", error);
    return true;
}

std::optional<HistoryRow> HistoryDb::newest(std::uint32_t data_id, std::string& error) {
    std::vector<HistoryRow> rows;
    error.clear();
    if (!select(kLatestOfOne, data_id, 1, rows, error) || rows.empty()) return std::nullopt;
    return rows.front();
}

bool HistoryDb::latest(std::optional<std::uint32_t> data_id, long long count,
                       std::vector<HistoryRow>& rows, std::string& error) {
    // SQLite takes a negative LIMIT for none.
    return select(data_id ? kLatestOfOneWithPrevious : kLatestOfAllWithPrevious, data_id,
                  count > 0 ? count : -1, rows, error);
}

} // namespace site
