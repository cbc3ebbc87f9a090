// What the tests of site-agent and unit-sim share: a private directory, the
// programs run as real processes on pseudo-terminals, site configurations, and
// readers of the publish file and the history with checks of their records.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "support/child_process.h"

namespace bench {

// A directory of its own for one test, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const { return root_ + "/" + name; }

private:
    std::string root_;
};

std::string read_text(const std::string& path);
void write_text(const std::string& path, const std::string& text);
std::vector<std::string> lines_of(const std::string& text);
bool file_exists(const std::string& path);

// One record as published or as stored.
struct Record {
    std::uint32_t data_id = 0;
    int type = 0;
    std::string time;
    std::vector<std::uint8_t> bytes;
    bool restored = false; // published as a restored round
};

std::vector<Record> read_published(const std::string& path);
std::vector<Record> read_history(const std::string& path);
std::vector<Record> of_unit(const std::vector<Record>& records, std::uint32_t data_id);

// Holds if the record's twelve blocks are exactly unit-sim's registers of one sweep
// of (seed, address), block k in place k; `sweep` gets the sweep's number.
::testing::AssertionResult holds_one_sweep(const Record& record, std::uint32_t seed, int address,
                                           std::uint32_t* sweep = nullptr);

// Every record of one unit holds one sweep in place, and each a newer sweep than
// the record before it. Records of restored rounds repeat an older one: leave them out.
void expect_whole_sweeps(const std::vector<Record>& records, std::uint32_t seed, int address);

// Pieces of a site configuration; the defaults suit unit-sim at its defaults on a
// fast line (921600 baud: the answers are paced, a round takes about 15 ms).
Json::Value line_json(const std::string& name, const std::string& port,
                      int response_timeout_ms = 200);
Json::Value unit_json(const std::string& line, int address, std::uint32_t data_id,
                      long interval_ms = 1, long backoff_max_ms = 4);
std::string site_json(const std::vector<Json::Value>& lines, const std::vector<Json::Value>& units);

// The numbers of an exit summary line "unit N: R rounds, E exchanges, F failed (...)"
// ("1 round", "1 exchange" for one).
struct Summary {
    unsigned long rounds = 0;
    unsigned long exchanges = 0;
    unsigned long failed = 0;
    unsigned long timeout = 0, crc = 0, exception = 0, port_lost = 0, other = 0;
};
std::optional<Summary> find_summary(const std::string& log, std::uint32_t data_id);

// Polls `condition` every 20 ms until it holds or `timeout` passes.
template <typename Condition>
bool eventually(std::chrono::milliseconds timeout, Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A test that runs unit-sim and site-agent in its own directory.
class BenchTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return dir_.path(name); }

    // Starts unit-sim linked at path(link) and waits for the link.
    ChildProcess& start_sim(const std::string& link, const std::vector<std::string>& options);
    // site-agent's lines on standard error start with the time; the tests read
    // them without it (--no-log-time) unless a test sets log_time_.
    // Starts `site-agent run` with the plug-in and the given options.
    ChildProcess& start_agent(const std::vector<std::string>& options,
                              const std::string& log = "agent");
    // Runs `site-agent run` to its end (at most `timeout`) and gives the status.
    int run_agent(const std::vector<std::string>& options,
                  std::chrono::seconds timeout = std::chrono::seconds(60),
                  const std::string& log = "agent");
    // site-agent with any arguments, to its end; output in path(log + ".out/.err").
    int run_program(const std::vector<std::string>& argv, const std::string& log,
                    std::chrono::seconds timeout = std::chrono::seconds(30));

    std::string agent_log(const std::string& log = "agent") const {
        return read_text(path(log + ".err"));
    }

    // site-agent's argv as given, with --no-log-time after the command unless
    // log_time_ is set.
    std::vector<std::string> with_log_time_choice(std::vector<std::string> argv) const;

    TempDir dir_;
    std::vector<std::unique_ptr<ChildProcess>> children_;
    bool log_time_ = false;
};

extern const char kSiteAgent[];
extern const char kUnitSim[];
extern const char kPlugin[];

} // namespace bench
