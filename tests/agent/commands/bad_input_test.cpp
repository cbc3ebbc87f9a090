// Bad input to site-agent and unit-sim, and faults met while the agent runs: bad
// input gets one clear line naming the problem, a non-zero exit and nothing left
// behind; a fault during the run is counted and ends as its rule says.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <memory>
#include <optional>
#include <fstream>
#include <regex>

#include <sqlite3.h>

#include "store/history_db.h"
#include "store/run_files.h"
#include "support/bench_fixture.h"

namespace bench {
namespace {

// By the messages expected below, the first has no get_providers at all, while the other two have
// one and throw, one inside it and the other later, in create().
const char kNotAPlugin[] = NOT_A_PLUGIN_PATH;
const char kThrowsInGetProviders[] = THROWS_IN_GET_PROVIDERS_PATH;
const char kThrowsInCreate[] = THROWS_IN_CREATE_PATH;

// Paths a case may use; the fixture fills them in.
struct CasePaths {
    // The cases append bare file names to it, so it has to end in a slash.
    std::string dir;  // the test's directory
    std::string port; // a working terminal (a pty with nobody on the far end)
    // The good plug-in, unless a case puts another in its place.
    std::string plugin = kPlugin;
    std::string config;
    std::string history;
    std::string publish;
    std::string plugin_output; // empty: not asked for
    // Runs just before the agent, after the files are read for comparison (closing
    // any descriptor of a file drops this process's locks on it).
    std::function<void()> before_run;
    // Kept here because before_run returns before the agent starts: a connection local to it would
    // be closed by then, and its lock gone.
    std::shared_ptr<sqlite3> writer; // another writer holding the history, for the run
    // Kept for the same reason as writer: closing the descriptor frees the port.
    std::shared_ptr<int> holder;     // another program's descriptor of the port, for the run
};

// One way to spoil a run. prepare is handed paths that would work, so what it changes is what the
// agent has to complain about.
struct BadInputCase {
    const char* name;
    // Writes what the case needs and adjusts the paths.
    std::function<void(CasePaths&)> prepare;
    // Searched for within the line, so a pattern that does not end in $ accepts more text after
    // it.
    const char* expected; // regular expression the error line must match
};

// The smallest useful site: one line and, on it, one unit with address 1 and data id 1001.
std::string one_unit_site(const std::string& port) {
    return site_json({line_json("bench", port)}, {unit_json("bench", 1, 1001)});
}

// GoogleTest finds this by the argument's namespace and prints a case by its name; without it a
// failure would show the struct's raw bytes.
void PrintTo(const BadInputCase& bad, std::ostream* out) { *out << bad.name; }

// Gives each case a pty of its own as the port and a configuration that names it; the case then
// spoils what it wants to before the agent is run.
class BadInputTest : public BenchTest, public ::testing::WithParamInterface<BadInputCase> {
protected:
    void SetUp() override {
        // O_NOCTTY keeps the pty from becoming the test's controlling terminal. The far side can
        // be opened only after grantpt and unlockpt.
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        setup_.dir = path("");
        // ptsname returns a pointer to a buffer that its next call overwrites, so the name is
        // copied into a string at once.
        setup_.port = ptsname(master_);
        setup_.config = path("site.json");
        setup_.history = path("history.db");
        setup_.publish = path("published.jsonl");
        // Written before prepare runs, so a case that wants another configuration simply writes
        // over this one.
        write_text(setup_.config, one_unit_site(setup_.port));
    }
    void TearDown() override {
        // TearDown runs even when SetUp stopped at its first ASSERT, and then master_ is still
        // negative.
        if (master_ >= 0) close(master_);
    }

    int master_ = -1;
    CasePaths setup_;
};

// Lets the case prepare its files, notes what is there, runs the agent and compares. The notes are
// taken after prepare, which may itself make a history or a publish file, and before the agent
// could touch either.
TEST_P(BadInputTest, IsRefusedWithOneLineAndNothingWritten) {
    const BadInputCase& bad = GetParam();
    bad.prepare(setup_);
    const bool history_existed = file_exists(setup_.history);
    // stat follows links, so a history that is a link to the plug-in counts as the regular file
    // behind it, and that file's bytes are compared after the run.
    struct stat history_info {};
    // A FIFO in its place is not to be read here either.
    const bool history_readable = stat(setup_.history.c_str(), &history_info) == 0 &&
                                  S_ISREG(history_info.st_mode);
    const std::string history_before = history_readable ? read_text(setup_.history) : "";
    const bool publish_existed = file_exists(setup_.publish);
    const bool plugin_output_existed = file_exists(setup_.plugin_output);
    if (setup_.before_run) setup_.before_run();

    // One round is asked for, so an agent that accepted the input after all would not poll on
    // without end.
    std::vector<std::string> argv = {kSiteAgent, "run", "--plugin", setup_.plugin, "--config",
                                     setup_.config, "--rounds", "1", "--history",
                                     setup_.history, "--publish", setup_.publish};
    if (!setup_.plugin_output.empty()) argv.insert(argv.end(), {"--plugin-output", setup_.plugin_output});
    const int status = run_program(argv, "agent");
    EXPECT_EQ(status, 1);
    const auto lines = lines_of(agent_log());
    // front() below needs a line, so an empty log ends the test here, while a second line fails it
    // but still lets the first be compared.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.size(), 1u) << agent_log();
    EXPECT_TRUE(std::regex_search(lines.front(), std::regex(bad.expected))) << lines.front();
    EXPECT_EQ(read_text(path("agent.out")), "") << "the plug-in was not run";
    // Holds both ways: a missing history is not made, and one that was there is not removed.
    EXPECT_EQ(file_exists(setup_.history), history_existed);
    if (history_readable) {
        EXPECT_EQ(read_text(setup_.history), history_before);
    }
    // Only a file that was missing has to stay missing. A FIFO, a directory or the configuration
    // itself may stand in its place from before the run.
    if (!publish_existed) {
        EXPECT_FALSE(file_exists(setup_.publish));
    }
    // When the plug-in is refused but the output path is good, a file made for that output has to
    // be gone again.
    if (!setup_.plugin_output.empty() && !plugin_output_existed) {
        EXPECT_FALSE(file_exists(setup_.plugin_output));
    }
}

void site_text(CasePaths& setup, const std::string& text) { write_text(setup.config, text); }

// Runs SQL on a database (made if missing) for a case's fixture.
void run_sql(const std::string& path, const std::string& statements) {
    sqlite3* db = nullptr;
    // ASSERT macros leave by a plain return, so a helper that uses them has to return void. Only
    // the helper ends; its caller goes on with the failure recorded.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message != nullptr ? message : "");
    // message stays null when the statements succeed, and sqlite3_free does nothing with null, so
    // one call serves both outcomes.
    sqlite3_free(message);
    sqlite3_close(db);
}

// The agent's own history table, as the agent makes it.
void agent_history(const std::string& path) {
    std::string error;
    site::HistoryDb db;
    ASSERT_TRUE(db.open_for_writing(path, error)) << error;
}

// A FIFO with nobody on the other end, in place of one of the case's files.
void make_fifo(std::string& file, const std::string& path) {
    // file refers to one of the case's own paths, so this is what makes the agent meet the FIFO.
    file = path;
    // A plain open of a FIFO waits for its other end to be opened, so an agent that opened it
    // unchecked would hang here instead of giving its line.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
}

void link_to(const std::string& target, const std::string& link) {
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

std::string with_units(const CasePaths& setup, const std::string& units) {
    // The single line is named a and sits on the working port, so what is wrong can lie only in
    // the units passed in.
    return R"({"lines": [{"name": "a", "port": ")" + setup.port + R"("}], "units": [)" + units +
           "]}";
}

// The table is built before any fixture exists, so the prepare functions capture nothing and get
// what they need through CasePaths.
const BadInputCase kCases[] = {
    {"config_missing", [](CasePaths& s) { s.config = s.dir + "absent.json"; },
     R"(: configuration .*absent\.json cannot be read: No such file or directory$)"},
    {"config_malformed",
     [](CasePaths& s) { site_text(s, "{\n  \"lines\": [\n    {\"name\": \"a\" \"port\": \"x\"}\n]}\n"); },
     R"(site\.json: line 3, column 18: Missing ',' or '\}' in object declaration)"},
    {"config_unknown_key",
     [](CasePaths& s) {
         // Complete and valid but for the one key, so there is nothing else to report.
         site_text(s, R"({"lines": [{"name": "a", "port": ")" + s.port +
                          R"(", "baudrate": 9600}], "units": [{"line": "a", "address": 1, "data_id": 1}]})");
     },
     R"(site\.json: lines\[0\]: unknown key "baudrate")"},
    {"config_wrong_type",
     [](CasePaths& s) { site_text(s, with_units(s, R"({"line": "a", "address": "1", "data_id": 1})")); },
     R"(site\.json: units\[0\]\.address: "1" should be an integer from 1 to 247)"},
    {"config_unit_on_missing_line",
     [](CasePaths& s) { site_text(s, with_units(s, R"({"line": "b", "address": 1, "data_id": 1})")); },
     R"(site\.json: units\[0\]\.line: no line named "b")"},
    {"config_duplicate_data_id",
     [](CasePaths& s) {
         // The addresses differ and only the data id clashes. The later unit is the one blamed,
         // with the index of the earlier one in the message.
         site_text(s, with_units(s, R"({"line": "a", "address": 1, "data_id": 7},
                                      {"line": "a", "address": 2, "data_id": 7})"));
     },
     R"(site\.json: units\[1\]\.data_id: 7 is already used by units\[0\])"},
    {"config_duplicate_address_on_a_line",
     [](CasePaths& s) {
         // The other way round: the data ids differ and address 4 is taken twice on the same line.
         site_text(s, with_units(s, R"({"line": "a", "address": 4, "data_id": 1},
                                      {"line": "a", "address": 4, "data_id": 2})"));
     },
     R"(site\.json: units\[1\]\.address: 4 is already used on line "a" by units\[0\])"},
    {"plugin_missing", [](CasePaths& s) { s.plugin = s.dir + "absent.so"; },
     R"(plug-in .*absent\.so does not exist)"},
    {"plugin_without_get_providers", [](CasePaths& s) { s.plugin = kNotAPlugin; },
     R"(plug-in .* is not a device plug-in: it has no get_providers)"},
    {"plugin_not_a_library",
     [](CasePaths& s) {
         // The file exists and can be read, so the refusal has to come from its content, which
         // does not start with ELF's magic bytes.
         s.plugin = s.dir + "text.so";
         write_text(s.plugin, "not a library\n");
     },
     R"(plug-in .*text\.so is not an ELF file$)"},
    {"plugin_truncated",
     [](CasePaths& s) {
         s.plugin = s.dir + "cut.so";
         // The first 4000 bytes still hold the ELF header and the program headers, from which the
         // end of the loadable segments, and so the number of missing bytes, can be worked out.
         write_text(s.plugin, read_text(kPlugin).substr(0, 4000));
     },
     R"(plug-in .*cut\.so is truncated: its 4000 bytes lack the last \d+ of its loadable segments, )"
     R"(which end at byte \d+$)"},
    {"plugin_cut_in_its_header",
     [](CasePaths& s) {
         s.plugin = s.dir + "cut.so";
         // Less than an ELF header, which takes 52 bytes in a 32-bit file and 64 in a 64-bit one.
         write_text(s.plugin, read_text(kPlugin).substr(0, 40));
     },
     R"(plug-in .*cut\.so is truncated: its 40 bytes lack the rest of the \d+-byte ELF header$)"},
    {"plugin_cut_in_its_program_headers",
     [](CasePaths& s) {
         s.plugin = s.dir + "cut.so";
         // Enough for the ELF header of either size, but the file ends before its program headers
         // do.
         write_text(s.plugin, read_text(kPlugin).substr(0, 100));
     },
     R"(plug-in .*cut\.so is truncated: its 100 bytes lack its program headers, which end at byte \d+$)"},
    {"plugin_is_a_directory", [](CasePaths& s) { s.plugin = s.dir; },
     R"(plug-in .* is a directory, not a regular file$)"},
    {"plugin_get_providers_throws", [](CasePaths& s) { s.plugin = kThrowsInGetProviders; },
     R"(plug-in .*kpx_throws_in_get_providers\.so: get_providers threw an exception that is not a std::exception$)"},
    {"plugin_create_throws", [](CasePaths& s) { s.plugin = kThrowsInCreate; },
     R"(plug-in .*kpx_throws_in_create\.so: create\(\) threw an exception that is not a std::exception$)"},
    {"port_missing", [](CasePaths& s) { write_text(s.config, one_unit_site(s.dir + "no-such-tty")); },
     R"(line "bench": port .*no-such-tty does not exist)"},
    {"port_not_a_terminal",
     [](CasePaths& s) {
         // An empty regular file: it exists, so the refusal has to be about its kind and not its
         // absence.
         write_text(s.dir + "plain-file", "");
         write_text(s.config, one_unit_site(s.dir + "plain-file"));
     },
     R"(line "bench": port .*plain-file is not a terminal)"},
    {"port_held_by_another_program",
     [](CasePaths& s) {
         // Capturing s by reference works because it is the fixture's setup_, which is still there
         // when before_run is called.
         s.before_run = [&s] {
             const int fd = open(s.port.c_str(), O_RDWR | O_NOCTTY);
             ASSERT_GE(fd, 0);
             // An flock lock belongs to this one open of the port, so the agent's own open of the
             // same port finds it taken.
             ASSERT_EQ(flock(fd, LOCK_EX), 0);
             // The deleter closes the descriptor when the fixture lets go of holder, and that
             // releases the lock.
             s.holder.reset(new int(fd), [](int* held) { close(*held); delete held; });
         };
     },
     R"(line "bench": port .* is in use by another program)"},
    {"two_lines_on_one_port",
     [](CasePaths& s) {
         // Two names for one terminal: comparing the paths as text would not find it, comparing
         // the devices does.
         link_to(s.port, s.dir + "tty-link");
         // Both units have address 1, but on different lines, so the shared port is the one thing
         // expected in the log.
         site_text(s, site_json({line_json("a", s.port), line_json("b", s.dir + "tty-link")},
                                {unit_json("a", 1, 1), unit_json("b", 1, 2)}));
     },
     R"(site\.json: lines\[1\]\.port: ".*tty-link" is the same device as lines\[0\]\.port)"},
    {"config_is_a_fifo",
     [](CasePaths& s) { make_fifo(s.config, s.dir + "fifo.json"); },
     R"(configuration .*fifo\.json is a FIFO, not a regular file$)"},
    {"publish_is_a_fifo",
     [](CasePaths& s) { make_fifo(s.publish, s.dir + "fifo.jsonl"); },
     R"(publish file .*fifo\.jsonl is a FIFO, not a regular file$)"},
    {"publish_is_a_device", [](CasePaths& s) { s.publish = "/dev/full"; },
     R"(publish file /dev/full is a character device, not a regular file$)"},
    {"publish_is_a_directory", [](CasePaths& s) { s.publish = s.dir; },
     R"(publish file .* is a directory, not a regular file$)"},
    {"plugin_output_is_a_fifo",
     [](CasePaths& s) { make_fifo(s.plugin_output, s.dir + "fifo.txt"); },
     R"(plug-in output .*fifo\.txt is a FIFO, not a regular file$)"},
    {"plugin_output_is_the_publish_file", [](CasePaths& s) { s.plugin_output = s.publish; },
     R"(plug-in output .*published\.jsonl and publish file .*published\.jsonl are the same file$)"},
    {"plugin_output_cannot_be_opened", [](CasePaths& s) { s.plugin_output = s.dir + "no-dir/out.txt"; },
     R"(plug-in output .*no-dir/out\.txt cannot be opened: No such file or directory$)"},
    {"plugin_output_made_for_a_refused_plugin",
     [](CasePaths& s) {
         // The output path is good and the plug-in is not, so the single line has to be about the
         // plug-in.
         s.plugin_output = s.dir + "plugin.txt";
         s.plugin = kNotAPlugin;
     },
     R"(plug-in .* is not a device plug-in: it has no get_providers)"},
    {"history_is_a_fifo",
     [](CasePaths& s) { make_fifo(s.history, s.dir + "fifo.db"); },
     R"(history .*fifo\.db is a FIFO, not a regular file$)"},
    {"publish_is_the_configuration", [](CasePaths& s) { s.publish = s.config; },
     R"(publish file .*site\.json and configuration .*site\.json are the same file$)"},
    {"publish_is_the_history_yet_to_be_made", [](CasePaths& s) { s.publish = s.dir + "./history.db"; },
     R"(publish file .*history\.db and history .*history\.db are the same file$)"},
    {"history_is_the_plugin_through_a_link",
     [](CasePaths& s) {
         s.plugin = s.dir + "plugin.so";
         // A copy takes the plug-in's place, because an agent that missed the link would write its
         // history into the file behind it.
         write_text(s.plugin, read_text(kPlugin));
         link_to(s.plugin, s.history);
     },
     R"(history .*history\.db and plug-in .*plugin\.so are the same file$)"},
    {"history_cannot_be_opened", [](CasePaths& s) { s.history = s.dir + "no-dir/history.db"; },
     R"(history .*no-dir/history\.db cannot be opened: unable to open database file)"},
    {"history_not_a_database",
     [](CasePaths& s) { write_text(s.history, std::string(4096, 'x')); },
     R"(history .*history\.db cannot be opened: file is not a database)"},
    {"history_damaged",
     [](CasePaths& s) {
         // The table has to be the agent's own, or the refusal would be about its columns. With
         // pages of 4096 bytes the 30000-byte record needs at least eight, so there is plenty past
         // the first page to spoil.
         agent_history(s.history);
         run_sql(s.history, "INSERT INTO device_history (data_id, type, time, record)"
                            " VALUES (1, 1, 't', zeroblob(30000))");
         // Overwrite the table's pages past the first with garbage.
         std::string bytes = read_text(s.history);
         // Starting at 4096 keeps the first page and SQLite's file header in it, so by its header
         // the file still looks like a database.
         for (std::size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
         write_text(s.history, bytes);
     },
     R"(history .*history\.db (is damaged|cannot be opened): )"},
    {"history_with_an_extra_not_null_column",
     [](CasePaths& s) {
         agent_history(s.history);
         // SQLite adds a NOT NULL column only with a default that is not null. That default also
         // lets an insert that leaves the column out succeed, so only a look at the columns finds
         // the difference.
         run_sql(s.history, "ALTER TABLE device_history ADD COLUMN site TEXT NOT NULL DEFAULT 'x'");
     },
     R"(history .*history\.db is not the agent's: table device_history has an extra column site$)"},
    {"history_with_another_column_type",
     [](CasePaths& s) {
         // Matches what the agent expects but for record, which is TEXT here. SQLite stores a blob
         // in a TEXT column unchanged, so a trial insert alone would not show it.
         run_sql(s.history, "CREATE TABLE device_history (seq INTEGER PRIMARY KEY AUTOINCREMENT,"
                            " data_id INTEGER NOT NULL, type INTEGER NOT NULL, time TEXT NOT NULL,"
                            " record TEXT NOT NULL)");
     },
     R"(history .*history\.db is not the agent's: column record is TEXT NOT NULL, not BLOB NOT NULL$)"},
    {"history_with_a_refusing_trigger",
     [](CasePaths& s) {
         // The columns are right this time; only an attempt to insert a row brings out the
         // trigger's refusal.
         agent_history(s.history);
         run_sql(s.history, "CREATE TRIGGER no_rows BEFORE INSERT ON device_history"
                            " BEGIN SELECT RAISE(ABORT, 'rows are refused'); END");
     },
     R"(history .*history\.db cannot be written: rows are refused$)"},
    {"history_cannot_be_written",
     [](CasePaths& s) {
         agent_history(s.history);
         s.before_run = [&s] {
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(s.history.c_str(), &db), SQLITE_OK);
             // Handed over before the next ASSERT, which may return early, so the connection is
             // closed on that way out too.
             s.writer.reset(db, sqlite3_close);
             // BEGIN IMMEDIATE takes the write lock at once, whereas a plain BEGIN would take none
             // until a statement needed it.
             ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
         };
     },
     R"(history .*history\.db cannot be written: database is locked)"},
};

// The case's name becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BadInputTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Here several things are wrong at once, and the check must go on past the first of them to report
// the others too.
TEST_F(BenchTest, EveryProblemOfAConfigurationIsReportedOnItsOwnLine) {
    // /dev/null is no terminal either, yet no line is expected to say so: the four messages are
    // all about the configuration's own text.
    write_text(path("site.json"),
               R"({"lines": [{"name": "a", "port": "/dev/null", "parity": "mark", "baud": 9601}],
                   "units": [{"line": "a", "address": 0, "data_id": 1, "colour": "red"}]})");
    EXPECT_EQ(run_program({kSiteAgent, "run", "--plugin", kPlugin, "--config", path("site.json")},
                          "agent"),
              1);
    const auto lines = lines_of(agent_log());
    const char* expected[] = {
        R"(lines\[0\]\.baud: 9601 is not a supported speed)",
        R"(lines\[0\]\.parity: "mark" should be "none", "even" or "odd")",
        R"(units\[0\]: unknown key "colour")",
        R"(units\[0\]\.address: 0 should be an integer from 1 to 247)",
    };
    // The count has to agree as well, so a message too many fails the test. The loop below then
    // accepts the lines in whatever order they come.
    ASSERT_EQ(lines.size(), std::size(expected)) << agent_log();
    for (const char* pattern : expected) {
        bool found = false;
        for (const std::string& line : lines) found = found || std::regex_search(line, std::regex(pattern));
        EXPECT_TRUE(found) << pattern << "\n" << agent_log();
    }
}

// show only reads, so a FIFO must not hold it up and a missing history must not be made by looking
// at it.
TEST_F(BenchTest, ShowRefusesAHistoryThatIsNoRegularFile) {
    ASSERT_EQ(mkfifo(path("fifo.db").c_str(), 0600), 0);
    const struct {
        std::string history;
        const char* said;
    } cases[] = {
        {path("fifo.db"), R"(history .*fifo\.db is a FIFO, not a regular file\n)"},
        {path("none.db"), R"(history .*none\.db cannot be opened: No such file or directory\n)"},
    };
    for (const auto& c : cases) {
        // Five seconds are plenty for a refusal, while waiting on a FIFO that nobody writes to
        // would have no end.
        EXPECT_EQ(run_program({kSiteAgent, "show", "--history", c.history}, "show", std::chrono::seconds(5)), 1);
        EXPECT_TRUE(std::regex_search(agent_log("show"), std::regex(c.said))) << agent_log("show");
    }
    EXPECT_FALSE(std::ifstream(path("none.db")).good()) << "show made no history";
}

} // namespace
} // namespace bench

namespace bench {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Faults met while the agent runs, against unit-sim: each ends as its rule says.
class FaultRunTest : public BenchTest {
protected:
    // Seed 3 and address 1 return in the checks further down, which need both to work out what the
    // registers should hold in a sweep.
    void SetUp() override {
        start_sim("line0", {"--seed", "3"});
        write_text(path("site.json"), site_json({line_json("bench", path("line0"))},
                                                {unit_json("bench", 1, 1001)}));
    }
    // Only the configuration is common to these runs; the rounds and the outputs come from each
    // test.
    std::vector<std::string> run_options(const std::vector<std::string>& more) const {
        std::vector<std::string> options = {"--config", path("site.json")};
        options.insert(options.end(), more.begin(), more.end());
        return options;
    }
    bool has_lines(const std::string& file) const {
        // Waits for the first record, so a test that goes on from here knows that the agent is
        // polling and publishing.
        return eventually(seconds(10), [&] { return !read_published(path(file)).empty(); });
    }
};

// Rows the agent did not store: what a restore must look at before taking one.
struct RestoreCase {
    const char* name;
    int type;
    std::size_t length;
    // Goes into the record's first four bytes, where the data id belongs.
    std::uint32_t record_id;
    bool restored;
    const char* log; // the line that says what was done with the row
};

void PrintTo(const RestoreCase& c, std::ostream* out) { *out << c.name; }

class RestoreTest : public FaultRunTest, public ::testing::WithParamInterface<RestoreCase> {};

// Plants one row in the history and runs one round. A row that fits the unit is published ahead of
// the polled record, marked as restored; one that does not is named in the log with the reason,
// and the round goes on without it.
TEST_P(RestoreTest, RestoresOnlyARecordOfTheUnitsOwnKind) {
    const RestoreCase& c = GetParam();
    {
        // The block lets go of the history before the agent opens the same file.
        std::string error;
        site::HistoryDb history;
        ASSERT_TRUE(history.open_for_writing(path("history.db"), error)) << error;
        std::vector<unsigned char> record(c.length, 0);
        // Only the id is filled in and the rest stays zero. The length must be at least 4 for this
        // copy to fit.
        std::memcpy(record.data(), &c.record_id, sizeof c.record_id);
        ASSERT_TRUE(history.append(1001, c.type, "2025-03-14T09:26:53+01:00", record.data(),
                                   static_cast<unsigned int>(record.size()), error))
            << error;
    }
    ASSERT_EQ(run_agent(run_options({"--rounds", "1", "--history", path("history.db"),
                                     "--publish", path("published.jsonl")}),
                        seconds(10)),
              0)
        << agent_log();
    EXPECT_TRUE(std::regex_search(agent_log(), std::regex(c.log))) << agent_log();
    const auto published = read_published(path("published.jsonl"));
    ASSERT_EQ(published.size(), c.restored ? 2u : 1u);
    // When nothing was restored there is one record, so front and back are the same polled one,
    // and it must not be marked restored.
    EXPECT_EQ(published.front().restored, c.restored);
    EXPECT_TRUE(holds_one_sweep(published.back(), 3, 1)) << "the polled round";
    // The planted row and one for each record published: 3 after a restore, as the restored record
    // is stored again, and 2 otherwise.
    EXPECT_EQ(read_history(path("history.db")).size(), 1 + published.size());
}

// The first row has type, length and id all right. Each of the others gets just one of them wrong,
// the last by a single byte, so the log line shows which check turned it away.
const RestoreCase kRestoreCases[] = {
    {"own_record", 5314, 851, 1001, true, R"(unit 1001: restored from history row 1 \(stored )"},
    {"other_record_type", 9999, 851, 1001, false,
     R"(unit 1001: history row 1 not restored: its record type 9999 is not the device's record type 5314\n)"},
    {"other_record_id", 5314, 851, 1002, false,
     R"(unit 1001: history row 1 not restored: its record id 1002 is not the unit's data id\n)"},
    {"other_length", 5314, 850, 1001, false,
     R"(unit 1001: history row 1 of 850 bytes refused by the device; not restored\n)"},
};

INSTANTIATE_TEST_SUITE_P(Rows, RestoreTest, ::testing::ValuesIn(kRestoreCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file size limit for the agent started meanwhile: its writes past it fail
// (EFBIG), as on a full disk, without freeing space by itself.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limited = saved_;
        // Only the soft limit is lowered. A process without privileges may raise it again as far
        // as the hard limit, which the destructor relies on.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    // A child started meanwhile has inherited its own copy of the limit, so this lifts it for the
    // test process alone.
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

struct FullDiskCase {
    const char* name;
    const char* output; // "--publish" or "--history"
    // Applies to each file by itself, not to the sum of what the agent writes.
    rlim_t limit;
    const char* failed; // the summary's count of it
};

void PrintTo(const FullDiskCase& c, std::ostream* out) { *out << c.name; }

class FullDiskTest : public FaultRunTest, public ::testing::WithParamInterface<FullDiskCase> {};

// The output stops growing partway through the 40 rounds. A record must then be either whole in
// the file or in the summary's failed count, so the two add up: with 2 lines kept, 38 are counted
// as failed.
TEST_P(FullDiskTest, EveryRecordIsKeptWholeOrCountedAndTheExitSays3) {
    const FullDiskCase& c = GetParam();
    const unsigned long rounds = 40;
    // The std::string makes this a comparison of text; two plain char pointers would be compared
    // by address.
    const std::string file = path(c.output == std::string("--publish") ? "out.jsonl" : "out.db");
    std::optional<int> status;
    {
        // The limit has to cover only the start of the agent, which inherits it. Outside the block
        // the test can write files of its own size again.
        const FileSizeLimit limit(c.limit);
        ChildProcess& agent = start_agent(run_options({"--rounds", std::to_string(rounds), c.output, file}));
        (void)agent;
    }
    // The agent is the child started last, after the simulator, so it is at the back of the list.
    status = children_.back()->wait_for(seconds(12));
    ASSERT_TRUE(status) << agent_log();
    // A status of its own: 0 is for a run that lost nothing, and 1 for one refused at its start.
    EXPECT_EQ(*status, 3) << agent_log();
    const auto summary = find_summary(agent_log(), 1001);
    ASSERT_TRUE(summary) << agent_log();
    // A failed write does not stop the polling, so all the rounds are still counted.
    EXPECT_EQ(summary->rounds, rounds);
    std::smatch failed;
    const std::string log = agent_log();
    ASSERT_TRUE(std::regex_search(log, failed, std::regex(std::string(c.failed) + R"( failed (\d+))")))
        << log;
    const unsigned long lost = std::stoul(failed[1].str());
    // With nothing lost the limit was never reached, and the sums below would prove nothing.
    EXPECT_GT(lost, 0u);
    // Failures in a run shorter than a minute are logged once; each names the file.
    // (What the line logs of its exchanges, a retry on a loaded machine, is not counted.)
    const auto log_lines = lines_of(log);
    EXPECT_EQ(std::count_if(log_lines.begin(), log_lines.end(),
                            [&file](const std::string& line) { return line.find(file) != std::string::npos; }),
              1)
        << log;

    if (c.output == std::string("--publish")) {
        const std::string text = read_text(file);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n') << "no torn line at the end";
        const auto lines = read_published(file); // fails on a line that is not JSON
        // A line in the file that gave no record would make these two counts differ.
        EXPECT_EQ(lines.size(), lines_of(text).size());
        EXPECT_EQ(lines.size() + lost, rounds);
        expect_whole_sweeps(lines, 3, 1);
    } else {
        // A failed insert leaves no row behind, so the rows and the failures together make up all
        // the rounds.
        EXPECT_EQ(read_history(file).size() + lost, rounds);
    }
}

const FullDiskCase kFullDiskCases[] = {
    // Two lines of about 1.8 kB fit; the third is cut short.
    {"publish", "--publish", 4000, "publish"},
    {"history", "--history", 48 * 1024, "history"},
};

INSTANTIATE_TEST_SUITE_P(Outputs, FullDiskTest, ::testing::ValuesIn(kFullDiskCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A history on a file system with room for SQLite's shared-memory index but none
// for one more page: the start must show it, not every round after.
TEST_F(FaultRunTest, AHistoryOnAFullFileSystemIsRefusedAtStart) {
    const std::string dir = path("small");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    // Mounting needs privileges that the test may not have; it is then skipped, not failed.
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    }
    // Unlike unique_ptr, shared_ptr runs its deleter for a null pointer too, so the file system is
    // unmounted on each way out from here, a failed ASSERT included. MNT_DETACH works even if a
    // file there is still open.
    const std::shared_ptr<void> unmount(nullptr, [&dir](void*) { umount2(dir.c_str(), MNT_DETACH); });
    const std::string history = dir + "/history.db";
    // A run with room to spare comes first, so that the second meets a sound history holding one
    // row.
    ASSERT_EQ(run_agent(run_options({"--rounds", "1", "--history", history}), seconds(10)), 0)
        << agent_log();

    struct statvfs room {};
    ASSERT_EQ(statvfs(dir.c_str(), &room), 0);
    const long long leave = 32 * 1024; // the index's size, so only a page write can fail
    // What is free to ordinary users, less the part to leave: with 50 free blocks of 4096 bytes it
    // would be 204800 - 32768 = 172032 bytes.
    const long long filler = static_cast<long long>(room.f_bavail) * static_cast<long long>(room.f_frsize) - leave;
    // A negative size would turn into a huge one in the cast below.
    ASSERT_GT(filler, 0);
    write_text(dir + "/filler", std::string(static_cast<std::size_t>(filler), 'x'));

    EXPECT_EQ(run_agent(run_options({"--rounds", "1", "--history", history}), seconds(10)), 1);
    const auto lines = lines_of(agent_log());
    ASSERT_EQ(lines.size(), 1u) << agent_log();
    EXPECT_TRUE(std::regex_search(lines.front(), std::regex(R"(history .*history\.db cannot be written: database or disk is full$)")))
        << lines.front();
    // Gives the room back before the history is read, as reading it may need SQLite's index again.
    ASSERT_EQ(unlink((dir + "/filler").c_str()), 0);
    EXPECT_EQ(read_history(history).size(), 1u) << "the trial left no row";
}

// The names in a directory, without opening a file (closing one would drop this
// process's locks on it).
std::string names_in(const std::string& dir) {
    // A directory is listed in no fixed order. The set sorts the names, so two listings can be
    // compared as strings.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    std::string listed;
    for (const std::string& name : names) listed += name + " ";
    return listed;
}

// A history refused because the file system is full, too full even for SQLite's
// index and log: the files the run made beside it go, those of the history stay.
class FullFileSystemLeftoversTest : public FaultRunTest, public ::testing::WithParamInterface<bool> {};

// Runs once with room, fills the file system, runs again and is refused. The names in the
// directory and the bytes of the history must then be as they were before the second run.
TEST_P(FullFileSystemLeftoversTest, ARefusedHistoryKeepsItsOwnFilesAndGetsNoNewOnes) {
    // Another program has the history open, with a committed row still in its log.
    const bool held_open = GetParam();
    const std::string dir = path("small");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    }
    const std::shared_ptr<void> unmount(nullptr, [&dir](void*) { umount2(dir.c_str(), MNT_DETACH); });
    const std::string history = dir + "/history.db";
    ASSERT_EQ(run_agent(run_options({"--rounds", "1", "--history", history}), seconds(10)), 0)
        << agent_log();
    // Read before the holder opens the history, because closing the file afterwards would drop the
    // locks SQLite has taken for this process. The second reading comes when the agent has ended
    // and they no longer matter.
    const std::string stored = read_text(history);
    std::shared_ptr<sqlite3> holder;
    if (held_open) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(history.c_str(), &db), SQLITE_OK);
        holder.reset(db, sqlite3_close);
        EXPECT_EQ(sqlite3_exec(db, "PRAGMA wal_autocheckpoint=0; INSERT INTO device_history"
                                   " (data_id, type, time, record) VALUES (1001, 5314, 't', zeroblob(851))",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // These two belong to the holder, and the refused run has to leave them where they are.
        ASSERT_TRUE(file_exists(history + "-wal") && file_exists(history + "-shm"));
    }
    // Listed after the holder has made its files, so they count among those that must stay.
    const std::string names = names_in(dir);

    struct statvfs room {};
    ASSERT_EQ(statvfs(dir.c_str(), &room), 0);
    const long long leave = 8 * 1024; // less than a new index needs
    const long long filler = static_cast<long long>(room.f_bavail) * static_cast<long long>(room.f_frsize) - leave;
    ASSERT_GT(filler, 0);
    write_text(dir + "/filler", std::string(static_cast<std::size_t>(filler), 'x'));

    EXPECT_EQ(run_agent(run_options({"--rounds", "1", "--history", history}), seconds(10), "refused"), 1);
    const auto lines = lines_of(agent_log("refused"));
    ASSERT_EQ(lines.size(), 1u) << agent_log("refused");
    // Either wording will do: with an index already there and without one, the agent need not fail
    // at the same step.
    EXPECT_TRUE(std::regex_search(lines.front(), std::regex(R"(history .*history\.db cannot be (opened|written): )")))
        << lines.front();
    // The filler came after the first listing, so it has to go before the two are compared.
    ASSERT_EQ(unlink((dir + "/filler").c_str()), 0);
    EXPECT_EQ(names_in(dir), names);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary files on a failure.
    EXPECT_TRUE(read_text(history) == stored) << "the history's file changed";
    holder.reset();
    // The first run's row and, when held open, the holder's, which was only in the log and is lost
    // if the log was removed.
    EXPECT_EQ(read_history(history).size(), held_open ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Logs, FullFileSystemLeftoversTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "held_open_with_its_log" : "closed"; });

// What a refused run removes beside a history that was there before, once its own
// connection is closed: the index and an empty log it made, unless another program
// has the history open (and may have made them itself).
struct BesideCase {
    const char* name;
    std::size_t log_bytes; // of a -wal left beside the history, none if 0
    bool held_open;        // by another process, with its own -wal and -shm
    // Looked at only if there was a log to begin with, so its value says nothing in the case
    // without one.
    bool log_goes;
    bool index_goes;
};

void PrintTo(const BesideCase& c, std::ostream* out) { *out << c.name; }

class MadeBesideHistoryTest : public BenchTest, public ::testing::WithParamInterface<BesideCase> {};

// Tries MadeFiles directly, without an agent: it is made while the history stands alone, the files
// then appear beside it as during a run, and remove_made has to decide about each.
TEST_P(MadeBesideHistoryTest, RemovesOnlyWhatHoldsNothingAndNobodyUses) {
    const BesideCase& c = GetParam();
    const std::string history = path("history.db");
    agent_history(history);
    // Had either file been there already, it would count as the history's own and not as made by
    // the run.
    ASSERT_FALSE(file_exists(history + "-wal") || file_exists(history + "-shm"));
    site::RunPaths paths;
    paths.history = history;
    const site::MadeFiles made(paths); // the run starts: neither file is there

    pid_t holder = -1;
    if (c.held_open) {
        // The child writes one byte once it has the history open. Without waiting for it,
        // remove_made could run before there was anyone to notice.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        // It takes a real second process: the file locks SQLite uses do not conflict within one
        // process, so a connection held here could go unnoticed.
        holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) { // another program reading the history
            close(ready[0]);
            sqlite3* db = nullptr;
            // sqlite3_open by itself reads nothing yet. The query is what makes SQLite open the
            // file in earnest and use the log and index beside it.
            if (sqlite3_open(history.c_str(), &db) != SQLITE_OK ||
                sqlite3_exec(db, "SELECT count(*) FROM device_history", nullptr, nullptr, nullptr) != SQLITE_OK) {
                // _exit skips the exit handlers and the buffered output that the child has copied
                // from the test process.
                _exit(1);
            }
            if (write(ready[1], "r", 1) != 1) _exit(1);
            // Keeps the connection open until the test kills the child, which therefore never
            // closes the history and tidies up its files itself.
            pause();
            _exit(0);
        }
        // With this end closed, a child that fails closes the last writing end, and the read below
        // returns 0 instead of waiting for ever.
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
    } else {
        write_text(history + "-shm", std::string(32768, '\0'));
        // 0 means no log file at all, which is not the same as an empty one.
        if (c.log_bytes > 0) write_text(history + "-wal", std::string(c.log_bytes, 'w'));
    }
    const std::shared_ptr<void> reap(nullptr, [holder](void*) {
        // Without a child holder is still -1, and kill with -1 would signal every process the test
        // is allowed to.
        if (holder > 0) {
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
        }
    });
    // Asked of the file system and not taken from log_bytes, which is 0 in the held-open case
    // although the child may have a log there.
    const bool had_log = file_exists(history + "-wal");
    made.remove_made();
    EXPECT_TRUE(file_exists(history)) << "the history was there before";
    EXPECT_EQ(file_exists(history + "-shm"), !c.index_goes);
    if (had_log) {
        EXPECT_EQ(file_exists(history + "-wal"), !c.log_goes);
    }
}

// A log that ends within its 32-byte header holds nothing, so those of 1 and 32 bytes go. The
// third has one frame, a 24-byte frame header and a 4096-byte page, and stays. The index can be
// built again from the log, so it goes unless somebody has the history open.
const BesideCase kBesideCases[] = {
    {"an_empty_log_and_an_index", 1, false, true, true},
    {"a_log_of_its_header", 32, false, true, true},
    {"a_log_with_frames", 32 + 24 + 4096, false, false, true},
    {"no_log", 0, false, false, true},
    {"held_open_by_another_program", 0, true, false, false},
};

INSTANTIATE_TEST_SUITE_P(Files, MadeBesideHistoryTest, ::testing::ValuesIn(kBesideCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaultRunTest, SighupReopensThePublishFileAndTheRunGoesOn) {
    // No number of rounds is given, so the agent polls until the SIGTERM below.
    ChildProcess& agent = start_agent(run_options({"--publish", path("out.jsonl")}));
    ASSERT_TRUE(has_lines("out.jsonl")) << agent_log();
    // The agent's open descriptor follows the renamed file, so records go on into out.jsonl.1
    // until it opens the path again. A new out.jsonl is therefore the sign that SIGHUP was acted
    // on.
    ASSERT_EQ(rename(path("out.jsonl").c_str(), path("out.jsonl.1").c_str()), 0);
    agent.send(SIGHUP);
    ASSERT_TRUE(has_lines("out.jsonl")) << agent_log();
    agent.send(SIGTERM);
    const auto status = agent.wait_for(seconds(10));
    ASSERT_TRUE(status);
    // SIGTERM is an ordinary end once the run is under way, unlike during start-up, where the
    // status is 1.
    EXPECT_EQ(*status, 0) << agent_log();
    EXPECT_TRUE(std::regex_search(agent_log(), std::regex(R"(SIGHUP: publish file .*out\.jsonl reopened\n)")))
        << agent_log();
    EXPECT_TRUE(find_summary(agent_log(), 1001)) << agent_log();
    std::vector<Record> records;
    // The renamed file comes first, so the records are joined in the order they were published.
    for (const char* file : {"out.jsonl.1", "out.jsonl"}) {
        const std::string text = read_text(path(file));
        EXPECT_EQ(text.back(), '\n') << file;
        const auto published = read_published(path(file));
        EXPECT_EQ(published.size(), lines_of(text).size()) << file;
        records.insert(records.end(), published.begin(), published.end());
    }
    expect_whole_sweeps(records, 3, 1); // the reopen loses, repeats and mixes nothing
}

TEST_F(FaultRunTest, ATornLastLineOfAnEarlierRunIsCutOffBeforeTheFirstRecord) {
    ASSERT_EQ(run_agent(run_options({"--rounds", "1", "--publish", path("out.jsonl")}), seconds(10)), 0);
    const std::string whole = read_text(path("out.jsonl"));
    // The piece has no newline, so a record appended straight after it would run into it and spoil
    // both.
    write_text(path("out.jsonl"), whole + whole.substr(0, 100)); // a crash in the middle of a line
    ASSERT_EQ(run_agent(run_options({"--rounds", "1", "--publish", path("out.jsonl")}), seconds(10)), 0);
    const std::string text = read_text(path("out.jsonl"));
    // Searching backwards from position 0 can match only there, so this asks whether the text
    // begins with the whole line.
    EXPECT_EQ(text.rfind(whole, 0), 0u) << "the whole line stays";
    // The first run's line and the second's; the torn piece must neither remain as a line nor
    // cling to one.
    EXPECT_EQ(lines_of(text).size(), 2u);
    expect_whole_sweeps(read_published(path("out.jsonl")), 3, 1);
}

TEST_F(FaultRunTest, ASecondAgentOnTheSamePortIsRefused) {
    ChildProcess& first = start_agent(run_options({"--publish", path("first.jsonl")}), "first");
    // The first agent has published, so it surely holds the port by the time the second one
    // starts.
    ASSERT_TRUE(has_lines("first.jsonl")) << agent_log("first");
    EXPECT_EQ(run_agent(run_options({"--publish", path("second.jsonl")}), seconds(10), "second"), 1);
    const auto lines = lines_of(agent_log("second"));
    ASSERT_EQ(lines.size(), 1u) << agent_log("second");
    EXPECT_TRUE(std::regex_search(lines[0], std::regex(R"(line "bench": port .*line0 is in use by another program)")))
        << lines[0];
    EXPECT_FALSE(file_exists(path("second.jsonl")));
    // The first must come through the other's attempt undisturbed and still end in good order.
    EXPECT_EQ(first.stop(), 0) << agent_log("first");
}

// A start-up held up (here by another writer's lock on the history) ends at once
// on SIGINT or SIGTERM, and the publish file it made is gone.
class StopDuringStartUpTest : public FaultRunTest, public ::testing::WithParamInterface<int> {};

// Holds the history's write lock so that start-up cannot finish, sends the signal and expects a
// prompt end, one line that names the signal, no publish file and an unchanged history.
TEST_P(StopDuringStartUpTest, EndsWithStatus1AndLeavesNothingBehind) {
    {
        std::string error;
        site::HistoryDb history;
        ASSERT_TRUE(history.open_for_writing(path("history.db"), error)) << error;
    }
    // Read before the lock is taken, because closing the file later in this process would drop it.
    const std::string history_before = read_text(path("history.db"));
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(path("history.db").c_str(), &writer), SQLITE_OK);
    const std::shared_ptr<sqlite3> holder(writer, sqlite3_close);
    // Left alone, the agent would end on its own with the locked error of
    // history_cannot_be_written; the line expected below tells the two ends apart.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    ChildProcess& agent = start_agent(
        run_options({"--history", path("history.db"), "--publish", path("out.jsonl")}));
    // The file shows that start-up is under way and has already made something that must be
    // removed again.
    ASSERT_TRUE(eventually(seconds(3), [&] { return file_exists(path("out.jsonl")); }));
    const auto sent = std::chrono::steady_clock::now();
    agent.send(GetParam());
    const auto status = agent.wait_for(seconds(2));
    ASSERT_TRUE(status) << "still starting " << agent_log();
    // Tighter than the wait above: an agent that does end, but only after dawdling, fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, milliseconds(1500));
    EXPECT_EQ(*status, 1);
    const auto lines = lines_of(agent_log());
    ASSERT_EQ(lines.size(), 1u) << agent_log();
    EXPECT_TRUE(std::regex_search(lines[0], std::regex(std::string("site-agent: ") +
                                                       (GetParam() == SIGINT ? "SIGINT" : "SIGTERM") +
                                                       " during start-up: stopped$")))
        << lines[0];
    EXPECT_FALSE(file_exists(path("out.jsonl")));
    // The agent has ended, so it no longer matters that this reading drops the writer's lock.
    EXPECT_EQ(read_text(path("history.db")), history_before);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopDuringStartUpTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "sigint" : "sigterm"; });

} // namespace
} // namespace bench
