// How a run ends and where the plug-in's lines go: --duration stops it as SIGTERM
// does (also with a unit that never answers), a reader of standard output that
// goes away stops nothing, and the plug-in's lines keep their place among the
// agent's or go to a file of their own.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "support/bench_fixture.h"

extern char** environ;

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

class RunEndTest : public BenchTest {
protected:
    // Unit 1001 answers; with `dead`, unit 1009 on the same line never does.
    void SetUp() override {
        start_sim("line0", {"--seed", "5"});
        site_ = site_json({line_json("bench", path("line0"))},
                          {unit_json("bench", 1, 1001, 20, 40), unit_json("bench", 9, 1009, 20, 40)});
        live_site_ = site_json({line_json("bench", path("line0"))}, {unit_json("bench", 1, 1001, 20, 40)});
        write_text(path("site.json"), site_);
        write_text(path("live.json"), live_site_);
    }
    std::vector<std::string> agent_argv(const std::vector<std::string>& options) const {
        std::vector<std::string> argv = {kSiteAgent, "run", "--no-log-time", "--plugin", kPlugin};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }
    // The stored and published records of unit 1001 are the same whole sweeps.
    void expect_whole_records(std::size_t rounds) {
        const auto history = of_unit(read_history(path("history.db")), 1001);
        const auto published = of_unit(read_published(path("published.jsonl")), 1001);
        ASSERT_EQ(history.size(), rounds);
        ASSERT_EQ(published.size(), rounds);
        expect_whole_sweeps(history, 5, 1);
        for (std::size_t i = 0; i < rounds; ++i) {
            EXPECT_EQ(history[i].bytes, published[i].bytes) << "record " << i;
        }
    }

    std::string site_;
    std::string live_site_;
};

// --duration against --rounds: whichever comes first ends the run, cleanly; a
// stop before every unit has the rounds asked for says so in its status, 4.
struct DurationCase {
    const char* name;
    const char* site;          // "site.json" (with a dead unit) or "live.json"
    const char* rounds;        // "" for none
    int duration_s;
    bool ended_by_time;        // else by the rounds
    std::optional<unsigned long> live_rounds; // of unit 1001; none: some
    int status;
};

void PrintTo(const DurationCase& c, std::ostream* out) { *out << c.name; }

class DurationTest : public RunEndTest, public ::testing::WithParamInterface<DurationCase> {};

TEST_P(DurationTest, EndsTheRunAsSigtermDoesWithItsSummary) {
    const DurationCase& c = GetParam();
    std::vector<std::string> options = {"--config", path(c.site), "--duration",
                                        std::to_string(c.duration_s), "--history",
                                        path("history.db"), "--publish", path("published.jsonl")};
    if (*c.rounds != '\0') options.insert(options.end(), {"--rounds", c.rounds});
    const auto started = Clock::now();
    ASSERT_EQ(run_agent(options, seconds(c.duration_s + 10)), c.status) << agent_log();
    const auto took = Clock::now() - started;

    const std::string log = agent_log();
    const bool short_said =
        log.find("site-agent: stopped before every unit had its rounds (unit 1009 0 of " +
                 std::string(c.rounds) + "): exit status 4\n") != std::string::npos;
    EXPECT_EQ(short_said, c.status == 4) << log;
    const bool timed_out = log.find("site-agent: --duration " + std::to_string(c.duration_s) +
                                    " s reached: finishing the exchanges in progress\n") !=
                           std::string::npos;
    EXPECT_EQ(timed_out, c.ended_by_time) << log;
    if (c.ended_by_time) {
        EXPECT_GE(took, seconds(c.duration_s));
        EXPECT_LT(took, seconds(c.duration_s) + milliseconds(1500)) << "a stop ends the exchange in progress";
    } else {
        EXPECT_LT(took, seconds(c.duration_s)) << log;
    }
    const auto live = find_summary(log, 1001);
    ASSERT_TRUE(live) << log;
    if (c.live_rounds) {
        EXPECT_EQ(live->rounds, *c.live_rounds);
    } else {
        EXPECT_GT(live->rounds, 0u);
    }
    expect_whole_records(live->rounds);
    if (c.site == std::string("site.json")) {
        const auto dead = find_summary(log, 1009);
        ASSERT_TRUE(dead) << log;
        EXPECT_EQ(dead->rounds, 0u);
        EXPECT_GT(dead->timeout, 0u);
    }
}

const DurationCase kDurationCases[] = {
    {"dead_unit_with_rounds", "site.json", "3", 2, true, 3, 4},
    {"dead_unit_alone", "site.json", "", 1, true, std::nullopt, 0},
    {"live_unit_without_rounds", "live.json", "", 1, true, std::nullopt, 0},
    {"rounds_come_first", "live.json", "2", 30, false, 2, 0},
};

INSTANTIATE_TEST_SUITE_P(Ends, DurationTest, ::testing::ValuesIn(kDurationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Standard output is a pipe whose reader goes after the first line, as with
// `site-agent run ... | head -1`: the run goes on, stores its rounds and ends as
// usual, by its rounds or by Ctrl-C.
struct ClosedOutputCase {
    const char* name;
    bool interrupted; // SIGINT once rounds are stored; else --rounds 5
};

void PrintTo(const ClosedOutputCase& c, std::ostream* out) { *out << c.name; }

class ClosedOutputTest : public RunEndTest, public ::testing::WithParamInterface<ClosedOutputCase> {};

TEST_P(ClosedOutputTest, TheRunGoesOnAndEndsWithItsSummary) {
    const ClosedOutputCase& c = GetParam();
    int pipe_fds[2];
    // Close-on-exec, or the agent would hold the pipe's read end open itself.
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    const int err_fd = open(path("agent.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(err_fd, 0);
    std::vector<std::string> options = {"--config", path("live.json"), "--history",
                                        path("history.db"), "--publish", path("published.jsonl")};
    if (!c.interrupted) options.insert(options.end(), {"--rounds", "5"});
    ChildProcess agent(agent_argv(options), pipe_fds[1], err_fd);
    close(pipe_fds[1]);
    close(err_fd);
    ASSERT_TRUE(agent.started());

    std::string first_line;
    char c_read = 0;
    while (read(pipe_fds[0], &c_read, 1) == 1 && c_read != '\n') first_line += c_read;
    EXPECT_EQ(first_line, "rvSize is 0");
    close(pipe_fds[0]); // the reader is gone; the next line meets a closed pipe

    if (c.interrupted) {
        ASSERT_TRUE(eventually(seconds(10), [&] { return read_history(path("history.db")).size() >= 3; }))
            << agent_log();
        agent.send(SIGINT);
    }
    const auto status = agent.wait_for(seconds(15));
    ASSERT_TRUE(status) << agent_log();
    EXPECT_EQ(*status, 0) << "not ended by SIGPIPE: " << agent_log();
    const auto summary = find_summary(agent_log(), 1001);
    ASSERT_TRUE(summary) << agent_log();
    if (!c.interrupted) {
        EXPECT_EQ(summary->rounds, 5u);
    }
    EXPECT_GE(summary->rounds, 3u);
    expect_whole_records(summary->rounds);
}

const ClosedOutputCase kClosedOutputCases[] = {{"ended_by_its_rounds", false},
                                               {"ended_by_ctrl_c", true}};

INSTANTIATE_TEST_SUITE_P(Ends, ClosedOutputTest, ::testing::ValuesIn(kClosedOutputCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Standard output and error into one file, as `>run.log 2>&1` does: each of the
// plug-in's lines comes out when it is printed, so none follows the summary, and a
// failed read's line comes just after the agent's line about it.
TEST_F(RunEndTest, ThePluginsLinesKeepTheirPlaceAmongTheAgents) {
    const int fd = open(path("run.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ChildProcess agent(agent_argv({"--config", path("site.json"), "--duration", "1"}), fd, fd);
    close(fd);
    ASSERT_TRUE(agent.started());
    const auto status = agent.wait_for(seconds(10));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    const auto lines = lines_of(read_text(path("run.log")));
    const auto first_summary = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return std::regex_search(line, std::regex(R"(^unit \d+: \d+ rounds?, )"));
    });
    ASSERT_NE(first_summary, lines.end()) << read_text(path("run.log"));
    std::size_t plugin_lines = 0;
    for (auto line = lines.begin(); line != lines.end(); ++line) {
        const bool from_plugin = line->rfind("rvSize is ", 0) == 0 || line->rfind("KPX7040_R4 get error ", 0) == 0;
        plugin_lines += from_plugin ? 1 : 0;
        EXPECT_FALSE(from_plugin && line > first_summary) << *line << " after the summary";
        if (line->rfind("KPX7040_R4 get error ", 0) == 0) {
            // The line reports the failure to the device after logging it (a stop
            // may come between them).
            auto before = line;
            while (before != lines.begin() && (--before)->rfind("site-agent: ", 0) == 0) {
            }
            EXPECT_TRUE(std::regex_search(*before, std::regex(R"(^unit 1009: read of .* failed: timeout)")))
                << *before << "\n" << *line;
        }
    }
    EXPECT_GT(plugin_lines, 0u);
}

// --plugin-output keeps the plug-in's lines out of the way: in a file of their own
// (appended to), or nowhere with /dev/null.
TEST_F(RunEndTest, PluginOutputGoesWhereItIsSent) {
    write_text(path("plugin.txt"), "earlier\n");
    ASSERT_EQ(run_agent({"--config", path("live.json"), "--rounds", "3", "--plugin-output",
                         path("plugin.txt")}),
              0)
        << agent_log();
    EXPECT_EQ(read_text(path("agent.out")), "");
    EXPECT_EQ(read_text(path("plugin.txt")), "earlier\nrvSize is 0\nrvSize is 0\nrvSize is 0\n");
    EXPECT_TRUE(find_summary(agent_log(), 1001)) << agent_log();

    ASSERT_EQ(run_agent({"--config", path("live.json"), "--rounds", "2", "--plugin-output", "/dev/null"},
                        seconds(60), "quiet"),
              0)
        << agent_log("quiet");
    EXPECT_EQ(read_text(path("quiet.out")), "");
    EXPECT_EQ(find_summary(agent_log("quiet"), 1001).value_or(Summary{}).rounds, 2u) << agent_log("quiet");
}

} // namespace
} // namespace bench
