// unit-sim's link: a second simulator on a live link is refused, naming the
// first, which keeps it; the link of a killed one is replaced; every way it
// stops removes its own link, a closed standard error pipe among them.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <regex>

#include "modbus_master.h"
#include "support/bench_fixture.h"

namespace bench {
namespace {

using std::chrono::seconds;
using Master = sim_test::ModbusMaster;

std::string link_target(const std::string& link) {
    char target[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

// Whether unit 1 on `link` answers a read.
bool answers(const std::string& link) {
    Master master(link, 1, 200);
    return master.connected() && master.read(0x0100, 35) == 0;
}

class SimLinkTest : public BenchTest {};

TEST_F(SimLinkTest, ASecondSimulatorOnALiveLinkIsRefusedNamingTheFirstWhichKeepsIt) {
    ChildProcess& first = start_sim("line0", {"--pace", "off"});
    const std::string target = link_target(path("line0"));
    ASSERT_FALSE(target.empty());
    EXPECT_EQ(run_program({kUnitSim, "--link", path("line0"), "--pace", "off"}, "second"), 1);
    EXPECT_EQ(read_text(path("second.err")),
              "unit-sim: " + path("line0") + " is the link of unit-sim process " +
                  std::to_string(first.pid()) +
                  ", which is running: stop it, or give another --link\n");
    EXPECT_EQ(link_target(path("line0")), target) << "the first keeps its link";
    EXPECT_TRUE(answers(path("line0")));
    EXPECT_EQ(first.stop(), 0);
    EXPECT_FALSE(file_exists(path("line0")));
}

// The killed one's terminal number goes to the next pty made, most often the
// other simulator's: that one holds it for a link of its own, not this one.
TEST_F(SimLinkTest, TheLinkOfAKilledSimulatorIsReplacedThoughItsTerminalNumberIsTaken) {
    ChildProcess& killed = start_sim("line0", {"--pace", "off"});
    killed.send(SIGKILL);
    ASSERT_EQ(killed.wait_for(seconds(5)), 128 + SIGKILL);
    ASSERT_TRUE(file_exists(path("line0"))) << "a killed simulator cannot remove its link";
    ChildProcess& other = start_sim("line1", {"--pace", "off"});
    ChildProcess& next = start_sim("line0", {"--pace", "off", "--seed", "2"});
    ASSERT_TRUE(eventually(seconds(10), [&] {
        return read_text(path("line0.sim-2.err")).find("linked at") != std::string::npos;
    })) << read_text(path("line0.sim-2.err"));
    EXPECT_NE(link_target(path("line0")), link_target(path("line1")));
    EXPECT_TRUE(answers(path("line0")));
    EXPECT_EQ(next.stop(), 0);
    EXPECT_FALSE(file_exists(path("line0")));
    EXPECT_TRUE(answers(path("line1")));
    EXPECT_EQ(other.stop(), 0);
}

struct StopCase {
    const char* name;
    int signal_number;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class SimStopTest : public SimLinkTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(SimStopTest, RemovesItsLinkAndPrintsItsSummary) {
    ChildProcess& sim = start_sim("line0", {"--pace", "off"});
    ASSERT_TRUE(answers(path("line0")));
    sim.send(GetParam().signal_number);
    EXPECT_EQ(sim.wait_for(seconds(5)), 0);
    EXPECT_FALSE(file_exists(path("line0")));
    EXPECT_NE(read_text(path("line0.sim-0.err")).find("unit-sim: 1 requests, 1 sweeps"),
              std::string::npos)
        << read_text(path("line0.sim-0.err"));
}

INSTANTIATE_TEST_SUITE_P(Signals, SimStopTest,
                         ::testing::Values(StopCase{"sigint", SIGINT}, StopCase{"sigterm", SIGTERM},
                                           StopCase{"sighup", SIGHUP}, StopCase{"sigpipe", SIGPIPE}),
                         [](const auto& info) { return std::string(info.param.name); });

// `unit-sim ... 2>&1 | head -1`: the reader has gone when the summary is written.
TEST_F(SimLinkTest, AClosedStandardErrorPipeStillEndsWithTheLinkRemoved) {
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0); // the child holds no read end of its own
    ChildProcess sim({kUnitSim, "--link", path("line0"), "--pace", "off"}, pipe_fds[1],
                     pipe_fds[1]);
    close(pipe_fds[1]);
    ASSERT_TRUE(sim.started());
    std::string first_line;
    char c = 0;
    while (first_line.find('\n') == std::string::npos && read(pipe_fds[0], &c, 1) == 1) {
        first_line += c;
    }
    close(pipe_fds[0]);
    EXPECT_NE(first_line.find("linked at " + path("line0")), std::string::npos) << first_line;
    ASSERT_TRUE(file_exists(path("line0")));
    EXPECT_EQ(sim.stop(), 0) << "not killed by the write to the closed pipe";
    EXPECT_FALSE(file_exists(path("line0")));
}

} // namespace
} // namespace bench
