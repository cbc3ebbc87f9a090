// The restore at start from history rows of any length and content: rows of the
// unit and of others, stored by the agent or by another program with values of
// any kind (refused with a reason, or read back as SQLite holds them), read back and handed to restore_row with a
// KPX7040_R4 device, as the agent does.
// - the newest row of a data id reads back as it was stored, byte for byte, with
//   the row before it;
// - a row is taken exactly when it is the unit's own record (its length, its
//   record id the unit's data id) of the device's record type; otherwise it is
//   refused with a reason, and a device that did not take it is unchanged;
// - a row taken is taken whole: the restored round is the row's record (the round
//   time restamped, as every round is), and written out it is one publish line
//   saying "restored" whose hex is that round, and the newest history row.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/reader.h>
#include <sqlite3.h>
#include <json/value.h>

#include "fuzz_support.h"
#include "kpx7040_r4.h"
#include "services/history_restore.h"
#include "services/site_services.h"
#include "store/history_db.h"
#include "store/publish_file.h"

namespace {

constexpr std::size_t kRecordSize = sizeof(kpx7040_r4_Data_t);
constexpr std::size_t kTimeOffset = offsetof(kpx7040_r4_Data_t, round_time);
constexpr std::size_t kTimeSize = sizeof(kpx7040_r4_Data_t::round_time);

struct StoredRow {
    std::uint32_t data_id;
    int type;
    std::string time;
    std::vector<std::uint8_t> record;
    // Written by another program: the type, time and record columns as SQLite
    // values of any kind (0 null, 1 integer, 2 real, 3 text, 4 blob).
    bool foreign_writer = false;
    int kinds[3] = {1, 3, 4};
    long long number = 0;
};

std::string scratch(const char* what) {
    return "/dev/shm/kpx-fuzz-restore-" + std::to_string(getpid()) + "-" + what;
}

void remove_database(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
}

// Binds column value `kind` of `row` (the text and blob from its time and record).
void bind(sqlite3_stmt* insert, int column, int kind, const StoredRow& row) {
    const std::string& text = column == 3 ? row.time : std::string(row.record.begin(), row.record.end());
    switch (kind) {
    case 0: sqlite3_bind_null(insert, column); break;
    case 1: sqlite3_bind_int64(insert, column, column == 2 ? row.type : row.number); break;
    case 2: sqlite3_bind_double(insert, column, static_cast<double>(row.number) / 8.0); break;
    case 3: sqlite3_bind_text(insert, column, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT); break;
    default: sqlite3_bind_blob(insert, column, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT); break;
    }
}

void insert_foreign(const std::string& path, const StoredRow& row) {
    sqlite3* db = nullptr;
    FUZZ_CHECK(sqlite3_open(path.c_str(), &db) == SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    FUZZ_CHECK(sqlite3_prepare_v2(db, "INSERT INTO device_history (data_id, type, time, record)"
                                      " VALUES (?1, ?2, ?3, ?4)", -1, &insert, nullptr) == SQLITE_OK);
    sqlite3_bind_int64(insert, 1, row.data_id);
    for (int column = 2; column <= 4; ++column) bind(insert, column, row.kinds[column - 2], row);
    sqlite3_step(insert); // a null is refused by the table: then the row is not there
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

// The newest row of `data_id` as SQLite holds it: whether it is of the kinds the
// agent writes, and its values.
struct Held {
    bool found = false;
    bool sound = false;
    long long seq = 0;
    int type = 0;
    std::string time;
    std::vector<std::uint8_t> record;
};

Held held_row(const std::string& path, std::uint32_t data_id) {
    Held held;
    sqlite3* db = nullptr;
    FUZZ_CHECK(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK);
    sqlite3_stmt* select = nullptr;
    FUZZ_CHECK(sqlite3_prepare_v2(db, "SELECT seq, typeof(type) = 'integer' AND type BETWEEN -2147483648"
                                      " AND 2147483647 AND typeof(time) = 'text' AND typeof(record) = 'blob',"
                                      " type, CAST(time AS BLOB), CAST(record AS BLOB) FROM device_history"
                                      " WHERE data_id = ?1 ORDER BY seq DESC LIMIT 1",
                                  -1, &select, nullptr) == SQLITE_OK);
    sqlite3_bind_int64(select, 1, data_id);
    if (sqlite3_step(select) == SQLITE_ROW) {
        held.found = true;
        held.seq = sqlite3_column_int64(select, 0);
        held.sound = sqlite3_column_int(select, 1) == 1;
        held.type = sqlite3_column_int(select, 2);
        const auto* time = static_cast<const char*>(sqlite3_column_blob(select, 3));
        held.time.assign(time != nullptr ? time : "", static_cast<std::size_t>(sqlite3_column_bytes(select, 3)));
        const auto* record = static_cast<const std::uint8_t*>(sqlite3_column_blob(select, 4));
        if (record != nullptr) held.record.assign(record, record + sqlite3_column_bytes(select, 4));
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return held;
}

std::string read_file(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return bytes;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return bytes;
}

bool same_outside_time(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    return a.size() == kRecordSize && b.size() == kRecordSize &&
           std::memcmp(a.data(), b.data(), kTimeOffset) == 0 &&
           std::memcmp(a.data() + kTimeOffset + kTimeSize, b.data() + kTimeOffset + kTimeSize,
                       kRecordSize - kTimeOffset - kTimeSize) == 0;
}

StoredRow make_row(fuzz::Input& input, std::uint32_t unit_id) {
    const std::uint8_t form = input.u8();
    StoredRow row;
    row.data_id = (form & 1) ? input.u32() : unit_id;
    row.type = (form & 2) ? static_cast<int>(input.u32()) : kKpxRecordTypeId;
    row.time.assign(input.u8() % 32, ' ');
    for (char& c : row.time) c = static_cast<char>(input.u8()); // any bytes: SQLite keeps text as given
    // Mostly the record's own length, so that the device's checks are reached.
    row.record.resize((form & 4) ? input.u16() % 2048 : kRecordSize);
    input.bytes(row.record.data(), row.record.size());
    if (!(form & 8) && row.record.size() >= sizeof unit_id) {
        std::memcpy(row.record.data(), &unit_id, sizeof unit_id);
    }
    if (form & 16) {
        row.foreign_writer = true;
        row.data_id = unit_id;
        for (int& kind : row.kinds) kind = input.u8() % 5;
        row.number = static_cast<long long>(input.u32()) | (static_cast<long long>(input.u32()) << 32);
    }
    return row;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (fuzz::quiet_cout(), true);
    (void)quiet;
    fuzz::Input input(data, size);
    const std::uint32_t unit_id = input.u32();
    std::vector<StoredRow> rows;
    for (int count = 1 + input.u8() % 3; count > 0; --count) rows.push_back(make_row(input, unit_id));

    const std::string db_path = scratch("history.db");
    const std::string publish_path = scratch("publish.jsonl");
    remove_database(db_path);
    ::unlink(publish_path.c_str());
    std::string error;
    auto history = std::make_unique<site::HistoryDb>();
    FUZZ_CHECK(history->open_for_writing(db_path, error));
    bool foreign = false;
    for (const StoredRow& row : rows) {
        if (row.foreign_writer) {
            insert_foreign(db_path, row);
            foreign = true;
            continue;
        }
        // A record's bytes are never a null pointer in the agent.
        const std::uint8_t none = 0;
        FUZZ_CHECK(history->append(row.data_id, row.type, row.time,
                                   row.record.empty() ? &none : row.record.data(),
                                   static_cast<unsigned>(row.record.size()), error));
    }
    if (foreign) {
        // Rows of any kinds: refused with a reason, or taken as SQLite holds them.
        const Held held = held_row(db_path, unit_id);
        const std::optional<site::HistoryRow> found = history->newest(unit_id, error);
        FUZZ_CHECK(found.has_value() == (held.found && held.sound));
        FUZZ_CHECK(error.empty() == (!held.found || held.sound));
        if (!error.empty()) FUZZ_CHECK(error.find("is damaged: its ") != std::string::npos);
        if (found) {
            FUZZ_CHECK(found->seq == held.seq && found->type == held.type && found->time == held.time &&
                       found->record == held.record);
        }
        history.reset();
        remove_database(db_path);
        return 0;
    }

    // The rows of the unit, read back.
    const StoredRow* newest = nullptr;
    const StoredRow* before = nullptr;
    for (const StoredRow& row : rows) {
        if (row.data_id != unit_id) continue;
        before = newest;
        newest = &row;
    }
    const std::optional<site::HistoryRow> found = history->newest(unit_id, error);
    FUZZ_CHECK(error.empty());
    FUZZ_CHECK(found.has_value() == (newest != nullptr));
    if (newest == nullptr) {
        history.reset();
        remove_database(db_path);
        return 0;
    }
    FUZZ_CHECK(found->data_id == unit_id && found->type == newest->type && found->time == newest->time &&
               found->record == newest->record);
    std::vector<site::HistoryRow> latest;
    FUZZ_CHECK(history->latest(unit_id, 1, latest, error));
    FUZZ_CHECK(latest.size() == 1 && latest[0].record == newest->record && latest[0].seq == found->seq);
    FUZZ_CHECK((latest[0].previous_seq != 0) == (before != nullptr));
    if (before != nullptr) FUZZ_CHECK(latest[0].previous == before->record);

    // The restore, as at the agent's start.
    site::PublishFile publish;
    FUZZ_CHECK(publish.open(publish_path, error));
    site::SiteServices services(&publish, history.get());
    auto device = std::make_unique<KPX7040_R4>();
    device->services_ = &services;
    device->data_id_ = unit_id;
    FUZZ_CHECK(device->InitSetting(Json::Value(Json::objectValue)) == 1);
    kpx7040_r4_Data_t fresh;
    std::memcpy(&fresh, &device->record_, kRecordSize);

    const site::RowRestore restore = site::restore_row(*device, services, *found, unit_id);
    std::uint32_t record_id = 0;
    if (found->record.size() >= sizeof record_id) std::memcpy(&record_id, found->record.data(), sizeof record_id);
    const bool own = found->record.size() == kRecordSize && record_id == unit_id &&
                     found->type == kKpxRecordTypeId;
    using Verdict = site::RowRestore::Verdict;
    FUZZ_CHECK((restore.verdict == Verdict::Taken) == own);
    FUZZ_CHECK((restore.verdict == Verdict::Taken || restore.verdict == Verdict::Refused) ==
               restore.why.empty());
    if (restore.verdict == Verdict::Foreign || restore.verdict == Verdict::Refused) {
        FUZZ_CHECK(std::memcmp(&fresh, &device->record_, kRecordSize) == 0);
        FUZZ_CHECK(!restore.round.published && !restore.round.stored);
    }
    if (restore.verdict != Verdict::Taken) {
        FUZZ_CHECK(read_file(publish_path).empty());
        history.reset();
        remove_database(db_path);
        return 0;
    }

    const site::SiteServices::HeldRound& round = restore.round;
    FUZZ_CHECK(round.published && round.type == found->type);
    FUZZ_CHECK(same_outside_time(round.record, found->record));
    services.write_restored(*device, round);
    FUZZ_CHECK(services.publish_failed() == 0 && services.history_failed() == 0);
    const std::string written = read_file(publish_path);
    FUZZ_CHECK(!written.empty() && written.find('\n') == written.size() - 1);
    Json::Value line;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    FUZZ_CHECK(reader->parse(written.data(), written.data() + written.size() - 1, &line, &errors));
    FUZZ_CHECK(line["restored"] == true && line["data_id"].asUInt() == unit_id &&
               line["type"].asInt() == found->type && line["length"].asUInt() == kRecordSize);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t byte : round.record) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    FUZZ_CHECK(line["hex"].asString() == hex);
    if (round.stored) {
        const std::optional<site::HistoryRow> stored = history->newest(unit_id, error);
        FUZZ_CHECK(stored && stored->seq > found->seq && stored->record == round.history &&
                   stored->type == found->type);
    }
    publish.close();
    history.reset();
    remove_database(db_path);
    ::unlink(publish_path.c_str());
    return 0;
}
