// vc-record-check: checks the publish file and the history that came back from
// the virtual controller against unit-sim's registers (record_check.h).
//
//   vc-record-check --seed S --address A --data-id D --rounds N --publish FILE [--history FILE]
//
// Prints one line per problem and exits 1, or one "ok" line and exits 0.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "record_check.h"
#include "record_sweep.h"

namespace {

// Appends one record per line, in file order, and stops at the first line that does not fit. A
// blank line is refused too, since it holds no JSON object.
bool read_published(const std::string& path, std::vector<vc::Record>& records, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "publish file " + path + " cannot be read";
        return false;
    }
    Json::CharReaderBuilder builder;
    std::string line;
    // Counts from 1 so that the error names the line as an editor shows it.
    for (int number = 1; std::getline(in, line); ++number) {
        Json::Value value;
        std::istringstream text(line);
        std::string why;
        vc::Record record;
        // The order matters: isObject must hold before a member is looked up by name. A missing
        // member reads as null, which fails its type test, and the hex text is decoded into the
        // record only when the rest has passed.
        if (!Json::parseFromStream(builder, text, &value, &why) || !value.isObject() ||
            !value["data_id"].isUInt() || !value["type"].isInt() || !value["hex"].isString() ||
            !unit_sim::bytes_from_hex(value["hex"].asString(), record.bytes)) {
            error = path + ": line " + std::to_string(number) + " is no publish line";
            return false;
        }
        record.data_id = value["data_id"].asUInt();
        record.type = value["type"].asInt();
        records.push_back(std::move(record));
    }
    return true;
}

// Reads only this unit's rows, ordered by seq, because check_run pairs row k with published record
// k.
bool read_history(const std::string& path, std::uint32_t data_id, std::vector<vc::Record>& records,
                  std::string& error) {
    sqlite3* raw = nullptr;
    // Read-only, so a wrong path is an error and does not leave a new empty database behind.
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // SQLite can hand back a handle even when the open fails; it is owned before the result is
    // looked at, so that it gets closed and can still supply the error text.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    sqlite3_stmt* statement = nullptr;
    if (opened != SQLITE_OK ||
        sqlite3_prepare_v2(db.get(),
                           "SELECT data_id, type, record FROM device_history WHERE data_id = ?"
                           " ORDER BY seq",
                           -1, &statement, nullptr) != SQLITE_OK) {
        error = "history " + path + ": " + sqlite3_errmsg(db.get());
        return false;
    }
    // Declared after db and so destroyed before it: sqlite3_close refuses to close a connection
    // that still has an unfinalized statement.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> rows(statement, sqlite3_finalize);
    sqlite3_bind_int64(statement, 1, data_id);
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        vc::Record record;
        record.data_id = static_cast<std::uint32_t>(sqlite3_column_int64(statement, 0));
        record.type = sqlite3_column_int(statement, 1);
        const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, 2));
        // An empty blob comes back as a null pointer with a size of 0, which makes an empty record
        // here; check_record then refuses it by its size.
        record.bytes.assign(blob, blob + sqlite3_column_bytes(statement, 2));
        records.push_back(std::move(record));
    }
    // The loop also ends on an error in the middle of the rows; without this test a history read
    // halfway would pass for a complete one.
    if (step != SQLITE_DONE) {
        error = "history " + path + ": " + sqlite3_errmsg(db.get());
        return false;
    }
    return true;
}

// True when strtoul used the whole text: "12" gives 12, while "12x" stops at the x and is refused.
// The empty text needs its own test, as its end is also a terminating zero.
bool number_of(const char* text, unsigned long& value) {
    char* end = nullptr;
    value = std::strtoul(text, &end, 10);
    return *text != '\0' && *end == '\0';
}

} // namespace

int main(int argc, char** argv) {
    vc::Unit unit;
    unsigned long rounds = 1;
    std::string publish;
    std::string history;
    // Takes the arguments as pairs of name and value. A last name without a value is not reached
    // here and is caught by the argc test below.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        unsigned long value = 0;
        if (name == "--publish") {
            publish = argv[i + 1];
        } else if (name == "--history") {
            history = argv[i + 1];
        } else if (number_of(argv[i + 1], value) && name == "--seed") {
            unit.seed = static_cast<std::uint32_t>(value);
        } else if (number_of(argv[i + 1], value) && name == "--address") {
            unit.address = static_cast<int>(value);
        } else if (number_of(argv[i + 1], value) && name == "--data-id") {
            unit.data_id = static_cast<std::uint32_t>(value);
        } else if (number_of(argv[i + 1], value) && name == "--rounds") {
            rounds = value;
        } else {
            // An unknown name or a bad number ends up here; an empty publish path leads to the
            // usage text.
            publish.clear();
            break;
        }
    }
    // The program name plus whole pairs makes argc odd: five pairs give 11. An even argc means a
    // value is missing.
    if (publish.empty() || argc % 2 == 0) {
        std::fprintf(stderr, "usage: vc-record-check --seed S --address A --data-id D --rounds N"
                             " --publish FILE [--history FILE]\n");
        return 2;
    }
    std::vector<vc::Record> published;
    std::vector<vc::Record> stored;
    std::string error;
    if (!read_published(publish, published, error) ||
        (!history.empty() && !read_history(history, unit.data_id, stored, error))) {
        std::fprintf(stderr, "vc-record-check: %s\n", error.c_str());
        return 1;
    }
    // Null stands for no --history given. A history that was given but has no rows is still
    // compared, and its count is reported if records were published.
    const std::vector<std::string> problems =
        vc::check_run(published, history.empty() ? nullptr : &stored, unit, rounds);
    for (const std::string& problem : problems) {
        std::fprintf(stderr, "vc-record-check: %s\n", problem.c_str());
    }
    if (!problems.empty()) return 1;
    std::printf("ok: %zu records of data id %u whole, one sweep each, sweeps rising%s\n",
                published.size(), unit.data_id,
                history.empty() ? "" : "; the history holds the same records in order");
    return 0;
}
