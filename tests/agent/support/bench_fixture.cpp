/*
 * Runs site-agent and unit-sim as child processes in a temporary directory and turns what they
 * leave behind into values a test can compare. A test starts a simulator, which makes a link to
 * its port, then an agent whose configuration names that link. The agent's publish file and
 * history database are both read back as Record lists, which the sweep checks compare with the
 * registers computed for a seed and address. BenchTest keeps the children it starts in children_,
 * declared after dir_, so they are gone before the directory is removed.
 */
#include "support/bench_fixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <json/reader.h>
#include <json/writer.h>
#include <sqlite3.h>

#include "record_sweep.h"
#include "unit_registers.h"

namespace bench {

// The three paths are macros set by the build. The extern declarations in the header give these
// constants external linkage; a plain namespace-scope const would stay local to this source.
const char kSiteAgent[] = SITE_AGENT_PATH;
const char kUnitSim[] = UNIT_SIM_PATH;
const char kPlugin[] = PLUGIN_PATH;

namespace {
constexpr std::size_t kRecordBytes = 851;
// Block k of a record starts at byte 4 + kBlockBytes * k, with two bytes for each register.
constexpr std::size_t kBlocksOffset = 4;
constexpr int kBlockBytes = 2 * unit_sim::kBlockRegisters;

std::vector<std::uint8_t> from_hex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    // Not hex: no bytes, which no check of a record takes for one.
    if (!unit_sim::bytes_from_hex(hex, bytes)) bytes.clear();
    return bytes;
}
} // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp overwrites the six X's in place, so it needs a writable buffer, and pattern then
    // holds the real name. On failure root_ stays empty and the destructor removes nothing.
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/kpx-agent-test-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) root_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

std::string read_text(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    // A missing file and an empty one both give an empty string, so callers can poll a log that
    // does not exist yet.
    text << file.rdbuf();
    return text.str();
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        // Blank lines are dropped, so an index into the result is not a line number of the file. A
        // last line without a newline still counts.
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

bool file_exists(const std::string& path) {
    struct stat info {};
    // lstat does not follow links: a symbolic link counts as soon as it exists, whatever its
    // target.
    return lstat(path.c_str(), &info) == 0;
}

std::vector<Record> read_published(const std::string& path) {
    std::vector<Record> records;
    Json::CharReaderBuilder builder;
    // A running agent may be in the middle of its last line: only whole lines count.
    std::string text = read_text(path);
    // Cuts after the last newline: "a\nb" has it at index 1 and is resized to 2, leaving "a\n".
    // With no newline nothing is kept.
    text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    for (const std::string& line : lines_of(text)) {
        Json::Value value;
        std::string errors;
        std::istringstream stream(line);
        if (!Json::parseFromStream(builder, stream, &value, &errors)) {
            // A malformed line fails the test but does not end the reading, so the records after
            // it are still returned.
            ADD_FAILURE() << "publish line is not JSON: " << line;
            continue;
        }
        Record record;
        record.data_id = value["data_id"].asUInt();
        record.type = value["type"].asInt();
        record.time = value["time"].asString();
        record.bytes = from_hex(value["hex"].asString());
        // A line without the "restored" key counts as an ordinary round.
        record.restored = value.get("restored", false).asBool();
        records.push_back(record);
    }
    return records;
}

std::vector<Record> read_history(const std::string& path) {
    std::vector<Record> records;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open history " << path;
        // SQLite usually hands out a handle even when opening fails, and it has to be closed too;
        // closing a null one does nothing.
        sqlite3_close(db);
        return records;
    }
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT data_id, type, time, record FROM device_history ORDER BY seq",
                           -1, &query, nullptr) != SQLITE_OK) {
        // After a failed prepare query stays null: the loop is skipped, finalize accepts the null,
        // and the caller gets an empty list along with the failure.
        ADD_FAILURE() << "cannot read history: " << sqlite3_errmsg(db);
    }
    while (query != nullptr && sqlite3_step(query) == SQLITE_ROW) {
        Record record;
        record.data_id = static_cast<std::uint32_t>(sqlite3_column_int64(query, 0));
        record.type = sqlite3_column_int(query, 1);
        record.time = reinterpret_cast<const char*>(sqlite3_column_text(query, 2));
        const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(query, 3));
        // The blob belongs to SQLite and is valid only until the next step, so its bytes are
        // copied here. The size is asked for after the blob, the order SQLite recommends.
        record.bytes.assign(blob, blob + sqlite3_column_bytes(query, 3));
        records.push_back(record);
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    return records;
}

// Keeps the order of the input, which expect_whole_sweeps depends on when it compares neighbours.
std::vector<Record> of_unit(const std::vector<Record>& records, std::uint32_t data_id) {
    std::vector<Record> selected;
    for (const Record& record : records) {
        if (record.data_id == data_id) selected.push_back(record);
    }
    return selected;
}

::testing::AssertionResult holds_one_sweep(const Record& record, std::uint32_t seed, int address,
                                           std::uint32_t* sweep) {
    // The size is checked first because the code below reads all blocks by fixed offsets.
    if (record.bytes.size() != kRecordBytes) {
        return ::testing::AssertionFailure() << "record of " << record.bytes.size() << " bytes";
    }
    const std::uint8_t* blocks = record.bytes.data() + kBlocksOffset;
    if (const auto number = unit_sim::sweep_of_blocks(seed, address, blocks)) {
        if (sweep != nullptr) *sweep = *number;
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "not one sweep of address " << address << ", block by block (sweep, block):";
    for (int block = 0; block < unit_sim::kBlocks; ++block) {
        const std::uint8_t* got = blocks + kBlockBytes * block;
        // Shows the first two registers of each block, high byte first: bytes 0x01 0x02 print as
        // 258. Differing sweep numbers reveal a record mixed from several rounds.
        failure << " (" << ((got[0] << 8) | got[1]) << ", " << ((got[2] << 8) | got[3]) << ")";
    }
    return failure;
}

void expect_whole_sweeps(const std::vector<Record>& records, std::uint32_t seed, int address) {
    unit_sim::SweepOrder order;
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::uint32_t sweep = 0;
        // ASSERT_TRUE returns from this function at the first bad record, since sweep would have
        // no meaning for it; the calling test itself goes on. A sweep out of order is reported and
        // the loop continues.
        ASSERT_TRUE(holds_one_sweep(records[i], seed, address, &sweep)) << "record " << i;
        EXPECT_TRUE(order.next(sweep)) << "record " << i << " holds sweep " << sweep
                                       << ", not newer than the record before";
    }
}

Json::Value line_json(const std::string& name, const std::string& port, int response_timeout_ms) {
    Json::Value line(Json::objectValue);
    line["name"] = name;
    line["port"] = port;
    line["response_timeout_ms"] = response_timeout_ms;
    line["byte_timeout_ms"] = 20;
    line["pause_ms"] = 0;
    // unit-sim paces its answers at the port's speed: a fast one keeps the rounds short.
    line["baud"] = 921600;
    return line;
}

Json::Value unit_json(const std::string& line, int address, std::uint32_t data_id,
                      long interval_ms, long backoff_max_ms) {
    Json::Value unit(Json::objectValue);
    unit["line"] = line;
    unit["address"] = address;
    unit["data_id"] = data_id;
    // The cast selects one Json::Value constructor; a bare long can be ambiguous where Json::Int64
    // is long long.
    unit["interval_ms"] = static_cast<Json::Int64>(interval_ms);
    unit["backoff_max_ms"] = static_cast<Json::Int64>(backoff_max_ms);
    return unit;
}

std::string site_json(const std::vector<Json::Value>& lines, const std::vector<Json::Value>& units) {
    Json::Value site(Json::objectValue);
    // Both arrays are created up front so that an empty list is written as [] and not left out.
    site["lines"] = Json::Value(Json::arrayValue);
    site["units"] = Json::Value(Json::arrayValue);
    for (const Json::Value& line : lines) site["lines"].append(line);
    for (const Json::Value& unit : units) site["units"].append(unit);
    return Json::writeString(Json::StreamWriterBuilder(), site);
}

std::optional<Summary> find_summary(const std::string& log, std::uint32_t data_id) {
    // The colon right after the number keeps unit 1 from matching the line of unit 12. If the log
    // has several matching lines, the first is used.
    const std::regex pattern("unit " + std::to_string(data_id) +
                             R"(: (\d+) rounds?, (\d+) exchanges?, (\d+) failed \(timeout (\d+), )"
                             R"(CRC error (\d+), exception (\d+), port lost (\d+), other (\d+)\))");
    std::smatch match;
    if (!std::regex_search(log, match, pattern)) return std::nullopt;
    Summary summary;
    // The order must follow the pattern's groups. Group 0 is the whole match, hence i + 1: "3
    // rounds, 36 exchanges, 1 failed" puts 3, 36 and 1 into the first three fields.
    unsigned long* fields[] = {&summary.rounds, &summary.exchanges, &summary.failed,
                               &summary.timeout, &summary.crc, &summary.exception,
                               &summary.port_lost, &summary.other};
    for (int i = 0; i < 8; ++i) *fields[i] = std::stoul(match[i + 1].str());
    return summary;
}

ChildProcess& BenchTest::start_sim(const std::string& link, const std::vector<std::string>& options) {
    std::vector<std::string> argv = {kUnitSim, "--link", path(link)};
    argv.insert(argv.end(), options.begin(), options.end());
    // The number of children so far keeps the logs apart when a simulator is started again on the
    // same link: "a.sim-0.err", then perhaps "a.sim-2.err".
    const std::string log = path(link + ".sim-" + std::to_string(children_.size()));
    children_.push_back(std::make_unique<ChildProcess>(argv, log + ".out", log + ".err"));
    EXPECT_TRUE(children_.back()->started());
    EXPECT_TRUE(eventually(std::chrono::seconds(10), [&] { return file_exists(path(link)); }))
        << "unit-sim did not link " << link << ": " << read_text(log + ".err");
    // The reference stays valid as children_ grows, because the vector holds pointers and the
    // process objects do not move.
    return *children_.back();
}

std::vector<std::string> BenchTest::with_log_time_choice(std::vector<std::string> argv) const {
    // The size is tested before argv[1] is read. {agent, "run", "--plugin", p} becomes {agent,
    // "run", "--no-log-time", "--plugin", p}; other programs and other commands pass unchanged.
    // argv must not be empty.
    const bool command = argv.size() > 1 && (argv[1] == "run" || argv[1] == "show" || argv[1] == "probe");
    if (!log_time_ && argv.front() == kSiteAgent && command) {
        argv.insert(argv.begin() + 2, "--no-log-time");
    }
    return argv;
}

// Does not wait for the agent. A second start with the same log name truncates the earlier output,
// so give overlapping or compared runs names of their own.
ChildProcess& BenchTest::start_agent(const std::vector<std::string>& options,
                                     const std::string& log) {
    std::vector<std::string> argv = {kSiteAgent, "run", "--plugin", kPlugin};
    argv.insert(argv.end(), options.begin(), options.end());
    children_.push_back(std::make_unique<ChildProcess>(with_log_time_choice(argv),
                                                       path(log + ".out"), path(log + ".err")));
    EXPECT_TRUE(children_.back()->started());
    return *children_.back();
}

int BenchTest::run_agent(const std::vector<std::string>& options, std::chrono::seconds timeout,
                         const std::string& log) {
    ChildProcess& agent = start_agent(options, log);
    const auto status = agent.wait_for(timeout);
    if (!status) {
        ADD_FAILURE() << "site-agent still running after " << timeout.count() << " s";
        // The test has already failed here; stopping the agent still yields a status, such as 143
        // when SIGTERM ends it.
        return agent.stop();
    }
    return *status;
}

int BenchTest::run_program(const std::vector<std::string>& argv, const std::string& log,
                           std::chrono::seconds timeout) {
    // A local object, not an entry in children_: the program is reaped before this returns.
    ChildProcess program(with_log_time_choice(argv), path(log + ".out"), path(log + ".err"));
    const auto status = program.wait_for(timeout);
    if (!status) {
        ADD_FAILURE() << argv[0] << " still running after " << timeout.count() << " s";
        return program.stop();
    }
    return *status;
}

} // namespace bench
