// `site-agent show` on a history written by a real run: the grid of the newest
// records with their changes, the CSV and JSON-lines exports, and how many
// records each shows.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <utility>

#include "store/history_db.h"
#include "support/bench_fixture.h"

namespace bench {
namespace {

// Blocks count from 1 and registers from 0. Each block is 35 two-byte registers, high byte first,
// laid out after a four-byte head. Block 12, register 0 starts at 4 + 70 * 11 = 774, and its
// register 34 ends at byte 843 of the 851. Neither argument is checked, so callers stay within 1
// to 12 and 0 to 34.
unsigned register_at(const Record& record, int block, int index) {
    const std::size_t at =
        4 + 70 * static_cast<std::size_t>(block - 1) + 2 * static_cast<std::size_t>(index);
    return (static_cast<unsigned>(record.bytes[at]) << 8) | record.bytes[at + 1];
}

class ShowTest : public BenchTest {
protected:
    // Two units swept for three rounds give the six records that each test here starts from, in
    // the history and in the publish file alike. A fatal failure in here keeps the test body from
    // running, so the tests may index the history without checking its size again.
    void SetUp() override {
        start_sim("line0", {"--address", "1", "--address", "2", "--seed", "3"});
        write_text(path("site.json"),
                   site_json({line_json("bench", path("line0"))},
                             {unit_json("bench", 1, 1001), unit_json("bench", 2, 1002)}));
        ASSERT_EQ(run_agent({"--config", path("site.json"), "--rounds", "3", "--history",
                             path("history.db"), "--publish", path("published.jsonl")}),
                  0)
            << agent_log();
        history_ = read_history(path("history.db"));
        ASSERT_EQ(history_.size(), 6u);
        // The data ids in the configuration are 1000 plus the address, which is what lets the
        // address pick out its unit's records.
        for (int address : {1, 2}) expect_whole_sweeps(of_unit(history_, 1000u + address), 3, address);
    }

    // `show` with the options; its standard output.
    std::string show(const std::vector<std::string>& options) {
        // The options follow the fixed arguments. The name given to run_program is the stem of the
        // .out and .err files read back below.
        std::vector<std::string> argv = {kSiteAgent, "show", "--history", path("history.db")};
        argv.insert(argv.end(), options.begin(), options.end());
        // EXPECT and not ASSERT, since a function that returns a value cannot use the fatal form.
        // After a failure the caller still gets whatever was printed.
        EXPECT_EQ(run_program(argv, "show"), 0) << read_text(path("show.err"));
        return read_text(path("show.out"));
    }

    std::vector<Record> history_;
};

TEST_F(ShowTest, TheGridShowsTheNewestRecordsOfAUnitAndWhatChanged) {
    const std::string shown = show({"--data-id", "1001", "--last", "2", "--changes"});
    const auto unit = of_unit(history_, 1001);
    const Record& newest = unit.back();
    const Record& before = unit[unit.size() - 2];
    const auto lines = lines_of(shown);
    // Each record takes 3 lines of its own and 6 for each of the 12 blocks, so 75, and two records
    // take 150.
    ASSERT_EQ(lines.size(), 2 * (3u + 12 * 6)) << shown;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("row ", 0) == 0; }),
              2);
    // The older record has its own predecessor in the history: both are compared.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find("* differs from row") != std::string::npos;
                            }),
              2);

    // The newest comes last; block 12 row 0x0C00 holds the sweep number, then 12.
    const std::size_t last = shown.rfind("\nrow ");
    const std::string newest_text = shown.substr(last);
    char row[80];
    // The mark sits directly behind the value it belongs to. A register going from 2 to 3 gives "
    // 0C00  0003* 000C ", and the space after 000C says that the block number did not change.
    std::snprintf(row, sizeof row, "    0C00  %04X%c 000C ", register_at(newest, 12, 0),
                  register_at(newest, 12, 0) != register_at(before, 12, 0) ? '*' : ' ');
    EXPECT_NE(newest_text.find(row), std::string::npos) << row << "\n" << newest_text;
    // The expected count is worked out from the stored bytes, each comparison adding 0 or 1. A
    // block's address is its number shifted by eight bits, so block 12 is headed 0x0C00.
    for (int block = 1; block <= 12; ++block) {
        int changed = 0;
        for (int i = 0; i < 35; ++i) {
            changed += register_at(newest, block, i) != register_at(before, block, i);
        }
        char heading[64];
        std::snprintf(heading, sizeof heading, "  block %d at 0x%04X: %d of 35 changed\n", block,
                      block << 8, changed);
        EXPECT_NE(newest_text.find(heading), std::string::npos) << heading << newest_text;
    }

    // No --last here, so the grid holds the unit's newest record alone and back() is the one to
    // compare. Decimal values are right-aligned in five columns, hence the run of spaces before
    // the 1.
    const std::string decimal = show({"--data-id", "1002", "--decimal"});
    const Record other = of_unit(history_, 1002).back();
    std::snprintf(row, sizeof row, "    0100  %5u     1 ", register_at(other, 1, 0));
    EXPECT_NE(decimal.find(row), std::string::npos) << row << "\n" << decimal;

    // Run under a stem of its own, because show() expects status 0 and this must end with 1.
    EXPECT_EQ(run_program({kSiteAgent, "show", "--history", path("history.db"), "--data-id",
                           "4242"},
                          "show-none"),
              1);
    EXPECT_NE(read_text(path("show-none.err")).find("no records for data id 4242"),
              std::string::npos);
}

TEST_F(ShowTest, CsvAndJsonLinesExportTheStoredRecords) {
    const auto csv = lines_of(show({"--last", "4", "--format", "csv"}));
    ASSERT_EQ(csv.size(), 5u);
    EXPECT_EQ(csv[0].rfind("data_id,time,type,r0100,r0101,", 0), 0u);
    for (std::size_t i = 1; i < csv.size(); ++i) {
        const Record& record = history_[history_.size() - 4 + i - 1];
        ASSERT_EQ(csv[i].back(), '\r') << "RFC 4180 lines end in CRLF";
        std::vector<std::string> fields;
        // The carriage return is cut off first, or it would stick to the last register and fail
        // its comparison. Splitting at bare commas is enough because the expected fields hold
        // numbers and a time, with no quoted text.
        std::istringstream stream(csv[i].substr(0, csv[i].size() - 1));
        for (std::string field; std::getline(stream, field, ',');) fields.push_back(field);
        // 3 leading fields and 12 * 35 registers make 423. The index used below ends at 3 + 35 *
        // 11 + 34 = 422, the last field.
        ASSERT_EQ(fields.size(), 423u);
        EXPECT_EQ(fields[0], std::to_string(record.data_id));
        EXPECT_EQ(fields[1], record.time);
        EXPECT_EQ(fields[2], "5314");
        for (int block = 1; block <= 12; ++block) {
            for (int r = 0; r < 35; ++r) {
                ASSERT_EQ(fields[3 + 35 * (block - 1) + r],
                          std::to_string(register_at(record, block, r)))
                    << "row " << i << " block " << block << " register " << r;
            }
        }
    }

    // The publish file's form: the same lines but for the time of storing.
    const auto exported = lines_of(show({"--last", "6", "--format", "jsonl"}));
    const auto published = lines_of(read_text(path("published.jsonl")));
    ASSERT_EQ(exported.size(), 6u);
    // Blanking the time on both sides leaves every other character to be compared, key order and
    // spacing included. The search takes a match anywhere in the publish file, so the order of
    // lines is not tested here.
    const std::regex time_key(R"("time":"[^"]*")");
    for (const std::string& line : exported) {
        const std::string bare = std::regex_replace(line, time_key, "\"time\":\"\"");
        const bool found =
            std::any_of(published.begin(), published.end(), [&](const std::string& p) {
                return std::regex_replace(p, time_key, "\"time\":\"\"") == bare;
            });
        EXPECT_TRUE(found) << line;
    }
    EXPECT_EQ(read_published(path("published.jsonl")).size(), 6u);
}

// How many of the newest records each format shows: the grid one unless told,
// the exports all; `--last all` is every one.
struct LastCase {
    const char* name;
    std::vector<std::string> options;
    std::uint32_t data_id; // 0: every unit
    std::size_t shown;     // 0: every record (of the unit)
};

// GoogleTest finds this overload by the argument's type and prints the case name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const LastCase& c, std::ostream* out) { *out << c.name; }

// (data id, time of storing) of each record shown, in the order shown.
std::vector<std::pair<std::uint32_t, std::string>> shown_records(const std::string& text) {
    std::vector<std::pair<std::uint32_t, std::string>> records;
    // One pattern per format, each capturing the data id first and the time second so that the
    // loop can treat them alike. The CSV header fails its pattern because it does not start with a
    // digit. The JSON pattern needs the "re" delimiter, as it contains a parenthesis followed by a
    // quote, which would end a plain raw string.
    const std::regex grid(R"(^row \d+: data id (\d+), type 5314, 851 bytes, stored (\S+)$)");
    const std::regex csv(R"(^(\d+),([^,]+),5314,)");
    const std::regex jsonl(R"re(^\{.*"data_id":(\d+).*"time":"([^"]*)")re");
    for (const std::string& line : lines_of(text)) {
        std::smatch match;
        if (std::regex_search(line, match, grid) || std::regex_search(line, match, csv) ||
            std::regex_search(line, match, jsonl)) {
            records.emplace_back(static_cast<std::uint32_t>(std::stoul(match[1].str())), match[2].str());
        }
    }
    return records;
}

class ShowLastTest : public ShowTest, public ::testing::WithParamInterface<LastCase> {};

TEST_P(ShowLastTest, ShowsTheNewestRecordsOldestFirst) {
    const LastCase& c = GetParam();
    const auto of_interest = c.data_id == 0 ? history_ : of_unit(history_, c.data_id);
    const std::size_t count = c.shown == 0 ? of_interest.size() : c.shown;
    // Checked before the subtraction below, which is unsigned and would wrap to a huge start index
    // if a case asked for more records than there are.
    ASSERT_LE(count, of_interest.size());
    std::vector<std::pair<std::uint32_t, std::string>> expected;
    // Walks the tail of the history forwards: two of six records are indices 4 and 5, so the
    // newest is expected last.
    for (std::size_t i = of_interest.size() - count; i < of_interest.size(); ++i) {
        expected.emplace_back(of_interest[i].data_id, of_interest[i].time);
    }
    const std::string text = show(c.options);
    EXPECT_EQ(shown_records(text), expected) << text.substr(0, 2000);
}

// The option spellings "--last all" and "--last=all" both occur on purpose of coverage: each has
// to reach the same result. Names become part of the test names, so they must be unique and hold
// only letters, digits and underscores.
const LastCase kLastCases[] = {
    {"grid_newest_by_default", {}, 0, 1},
    {"grid_all", {"--last", "all"}, 0, 0},
    {"grid_all_of_a_unit", {"--data-id", "1002", "--last=all"}, 1002, 0},
    {"csv_all_by_default", {"--format", "csv"}, 0, 0},
    {"csv_last_two", {"--format", "csv", "--last", "2"}, 0, 2},
    {"jsonl_all_by_default", {"--format=jsonl"}, 0, 0},
    {"jsonl_all_of_a_unit", {"--format", "jsonl", "--data-id", "1001"}, 1001, 0},
    {"jsonl_last_one", {"--last", "1", "--format", "jsonl"}, 0, 1},
};

INSTANTIATE_TEST_SUITE_P(Formats, ShowLastTest, ::testing::ValuesIn(kLastCases),
                         [](const auto& info) { return std::string(info.param.name); });


// `show` on the states an unclean stop or a clean one leaves: it reads every
// committed row, rolls back a hot journal, and leaves no log or index of its own
// beside a cleanly closed history, while a log that was there stays as found.
struct ShowState {
    const char* name;
    site::HistoryJournal journal;
    bool clean_close;   // else the writer dies without closing
    bool hot_journal;   // a transaction of 300 rows in progress when it dies
    std::vector<const char*> left; // the files beside the history after show
};

// Each append is committed before the next, so a writer that stops without closing still leaves
// all its rows. The row number goes into byte 4, the high byte of the first register, which makes
// the records differ. With close set, the history is closed by its destructor on return; _exit
// skips destructors, so that path must run in a child or it would end the test program.
void store_rows(const std::string& path, site::HistoryJournal journal, int rows, bool close) {
    site::HistoryDb history;
    std::string error;
    ASSERT_TRUE(history.open_for_writing(path, error, journal)) << error;
    std::vector<unsigned char> record(851, 0);
    for (int i = 0; i < rows; ++i) {
        record[4] = static_cast<unsigned char>(i);
        ASSERT_TRUE(history.append(1001, 5314, "t", record.data(), 851, error)) << error;
    }
    if (!close) _exit(0); // in a child: what a kill leaves
}

// In a child that dies mid-transaction, with pages already written to the file:
// the journal it leaves is hot.
void die_in_transaction(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) _exit(1);
    // A cache of one page cannot hold 300 records of 851 bytes, about 255 kB, so SQLite has to
    // write changed pages into the file before any commit. The journal then holds what is needed
    // to undo them. This relies on the file being in rollback mode, as a WAL file would take the
    // pages in its log.
    sqlite3_exec(db, "PRAGMA cache_size=1; BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < 300; ++i) {
        sqlite3_exec(db,
                     "INSERT INTO device_history (data_id, type, time, record)"
                     " VALUES (1001, 5314, 't', randomblob(851))",
                     nullptr, nullptr, nullptr);
    }
    _exit(0);
}

// The work may end the child itself; if it returns, the _exit keeps the child from carrying on as
// a second test runner and from flushing output buffers copied from the parent. A child stopped by
// a signal or with another status fails the test.
void in_child(const std::function<void()>& work) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        work();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class ShowStateTest : public BenchTest, public ::testing::WithParamInterface<ShowState> {};

TEST_P(ShowStateTest, ReadsEveryCommittedRowAndLeavesTheFolderAsFoundOrClean) {
    const ShowState& state = GetParam();
    const std::string history = path("history.db");
    if (state.clean_close) {
        store_rows(history, state.journal, 5, true);
    } else {
        in_child([&] { store_rows(history, state.journal, 5, false); });
    }
    if (state.hot_journal) in_child([&] { die_in_transaction(history); });
    struct stat journal {};
    // Confirms the starting state before show runs: a non-empty journal exists exactly when the
    // case asks for a hot one. Otherwise the case could pass without anything to roll back.
    ASSERT_EQ(stat((history + "-journal").c_str(), &journal) == 0 && journal.st_size > 0,
              state.hot_journal);
    struct stat wal_before {};
    const bool had_wal = stat((history + "-wal").c_str(), &wal_before) == 0;

    ASSERT_EQ(run_program({kSiteAgent, "show", "--history", history, "--format", "csv"}, "show"), 0)
        << read_text(path("show.err"));
    // The 300 uncommitted rows must not appear, so a hot journal gives the same six lines as a
    // clean close.
    EXPECT_EQ(lines_of(read_text(path("show.out"))).size(), 1u + 5) << "a header and every committed row";
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const bool expected = std::find_if(state.left.begin(), state.left.end(), [&](const char* s) {
                                  // Compared as strings, since two const char pointers would
                                  // compare by address.
                                  return std::string(s) == suffix;
                              }) != state.left.end();
        EXPECT_EQ(file_exists(history + suffix), expected) << suffix;
    }
    if (had_wal) {
        struct stat wal_after {};
        ASSERT_EQ(stat((history + "-wal").c_str(), &wal_after), 0);
        EXPECT_EQ(wal_after.st_size, wal_before.st_size) << "the log is left as found";
    }
    // Comes after the checks on the side files, because opening the database again can itself
    // create or remove them.
    EXPECT_EQ(read_history(history).size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(
    States, ShowStateTest,
    ::testing::Values(ShowState{"wal_closed", site::HistoryJournal::Wal, true, false, {}},
                      ShowState{"wal_killed", site::HistoryJournal::Wal, false, false, {"-wal", "-shm"}},
                      ShowState{"delete_closed", site::HistoryJournal::Rollback, true, false, {}},
                      ShowState{"delete_hot_journal", site::HistoryJournal::Rollback, false, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Who cannot write the folder is told what rolls the journal back (root can
// write any folder: nothing to show then).
TEST_F(BenchTest, ShowSaysWhatRollsBackAHotJournalItCannot) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes every folder";
    const std::string folder = path("locked");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string history = folder + "/history.db";
    in_child([&] { store_rows(history, site::HistoryJournal::Rollback, 2, false); });
    in_child([&] { die_in_transaction(history); });
    // The journal has to be made while the folder is still writable. With 0555 the files can be
    // read, but none can be removed, so the journal cannot be cleared away.
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    // EXPECT, so that a failure still reaches the chmod that makes the folder writable again.
    EXPECT_EQ(run_program({kSiteAgent, "show", "--history", history}, "show"), 1);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    EXPECT_NE(read_text(path("show.err"))
                  .find("site-agent: history " + history + " has a journal (" + history +
                        "-journal) left by an unclean stop"),
              std::string::npos)
        << read_text(path("show.err"));
}

} // namespace
} // namespace bench
