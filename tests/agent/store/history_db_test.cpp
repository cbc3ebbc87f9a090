// The history as the agent reads it back: a row is taken as it was stored or
// refused with the reason; SQLite must not convert a value into a record.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "store/history_db.h"

namespace {

// Checks which rows a history database gives back and which it refuses. Each test gets a fresh
// database file, held open in history_ while the test runs. Rows enter either through
// history_.append or, around it, through insert_raw on a second connection to the same file, so
// the test picks each value's SQLite type. Both are read back through history_.
class HistoryReadBack : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side off each other's file.
        path_ = ::testing::TempDir() + "history_read_back_" + std::to_string(getpid()) + ".db";
        remove();
        std::string error;
        ASSERT_TRUE(history_.open_for_writing(path_, error)) << error;
    }
    void TearDown() override {
        // Closed first, so that the files are not unlinked under an open connection.
        history_.close();
        remove();
    }
    void remove() {
        // A file that does not exist just makes unlink fail, which is ignored, so this also works
        // before the first open.
        for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path_ + suffix).c_str());
    }
    // A row as another program (or a damaged file) leaves it: the values as SQL.
    void insert_raw(const std::string& values) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        const std::string sql = "INSERT INTO device_history (data_id, type, time, record) VALUES (" + values + ")";
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << message;
        sqlite3_free(message);
        sqlite3_close(db);
    }

    std::string path_;
    site::HistoryDb history_;
};

TEST_F(HistoryReadBack, RowOfAnotherKindIsRefusedWithItsReason) {
    // The first type is 2^40: an integer to SQLite, but its low 32 bits are all zero. x'74' is the
    // letter t as a blob, so only the storage class differs from a good time.
    const struct {
        const char* values;
        const char* reason;
    } cases[] = {
        {"1001, 1099511627776, 't', x'e9030000'", "its type is not an integer record type"},
        {"1001, 5314.5, 't', x'e9030000'", "its type is not an integer record type"},
        {"1001, 'x', 't', x'e9030000'", "its type is not an integer record type"},
        {"1001, 5314, x'74', x'e9030000'", "its time is not text"},
        {"1001, 5314, 't', 'e9030000'", "its record is not a blob"},
        {"1001, 5314, 't', 3", "its record is not a blob"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.values);
        insert_raw(row.values);
        std::string error;
        EXPECT_FALSE(history_.newest(1001, error).has_value());
        EXPECT_NE(error.find(" is damaged: " + std::string(row.reason)), std::string::npos) << error;
        // From the second case on, sound rows lie below the damaged one, yet rows must stay empty.
        std::vector<site::HistoryRow> rows;
        EXPECT_FALSE(history_.latest(1001, 5, rows, error));
        EXPECT_TRUE(rows.empty());
        insert_raw("1001, 5314, 't', x'e9030000'"); // a sound row on top: read again
        EXPECT_TRUE(history_.newest(1001, error).has_value()) << error;
    }
}

TEST_F(HistoryReadBack, TimeAndRecordComeBackWhole) {
    // 19 characters, a NUL and 6 more make 26; without the length the string would end at the NUL.
    const std::string time("2025-03-14T09:26:53\0+01:00", 26);
    const unsigned char record[] = {0xe9, 0x03, 0x00, 0x00, 0x00, 0xff};
    std::string error;
    ASSERT_TRUE(history_.append(1001, 5314, time, record, sizeof record, error)) << error;
    const auto row = history_.newest(1001, error);
    ASSERT_TRUE(row.has_value()) << error;
    EXPECT_EQ(row->time, time);
    EXPECT_EQ(row->record, std::vector<std::uint8_t>(record, record + sizeof record));
    EXPECT_EQ(row->type, 5314);
}

} // namespace
