// `site-agent probe` against unit-sim: the units and settings that answer, in the
// order of the lists given, a timed sweep of each, standard output a configuration
// that `run` takes as it stands, the reason and what was left untried when nothing
// answers, the progress redirected and on a terminal, and a stop by Ctrl-C; and
// the time stamps of the log lines.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <regex>
#include <thread>

#include <json/reader.h>

#include "support/bench_fixture.h"

namespace bench {
namespace {

using std::chrono::seconds;

// The scans' short --timeout-ms suit a simulator that answers at once: --pace off.
class ProbeTest : public BenchTest {
protected:
    std::vector<std::string> probe_argv(const std::vector<std::string>& options,
                                        const std::string& timeout_ms = "20") const {
        std::vector<std::string> argv = {kSiteAgent, "probe", "--plugin", kPlugin, "--port",
                                         path("line0"), "--timeout-ms", timeout_ms};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }
    // The configuration on standard output: the whole of it must parse.
    static ::testing::AssertionResult parse_site(const std::string& out, Json::Value& site) {
        std::string errors;
        std::istringstream stream(out);
        if (out.rfind("{\n", 0) != 0) {
            return ::testing::AssertionFailure() << "not a bare object:\n" << out;
        }
        if (!Json::parseFromStream(Json::CharReaderBuilder(), stream, &site, &errors)) {
            return ::testing::AssertionFailure() << errors << "\n" << out;
        }
        return ::testing::AssertionSuccess();
    }
    // The progress lines among the lines on standard error.
    static std::vector<std::string> progress_lines(const std::string& err) {
        const std::regex progress(R"(probe: \d+ of \d+ tried( \([^)]*\))?(, stopped)?; found: .*)");
        std::vector<std::string> out;
        for (const std::string& line : lines_of(err)) {
            if (std::regex_match(line, progress)) out.push_back(line);
        }
        return out;
    }
    // `run` with the file the probe's standard output went to, as it stands.
    void run_what_the_probe_wrote(std::size_t units, std::uint32_t seed) {
        ASSERT_EQ(run_agent({"--config", path("probe.out"), "--rounds", "2", "--publish",
                             path("published.jsonl")}),
                  0)
            << agent_log();
        const auto published = read_published(path("published.jsonl"));
        ASSERT_EQ(published.size(), 2 * units);
        for (std::uint32_t data_id = 1001; data_id <= 1247; ++data_id) {
            expect_whole_sweeps(of_unit(published, data_id), seed, static_cast<int>(data_id - 1000));
        }
    }
};

TEST_F(ProbeTest, FindsTheUnitsTimesASweepOfEachAndPrintsAConfigurationThatRuns) {
    start_sim("line0", {"--pace", "off", "--address", "3", "--address", "5", "--seed", "12"});
    ASSERT_EQ(run_program(probe_argv({"--address", "2-6", "--parity", "none", "--parity", "even"}),
                          "probe"),
              0)
        << read_text(path("probe.err"));
    const std::string err = read_text(path("probe.err"));
    EXPECT_NE(err.find("10 of 10 tries (read of 35 registers at 0x0100, addresses 2-6)"),
              std::string::npos) << err;
    // A pty has no serial settings: both parities answer, only the two addresses.
    for (const char* answer : {"address 3 at 9600 8N1", "address 5 at 9600 8N1",
                               "address 3 at 9600 8E1", "address 5 at 9600 8E1"}) {
        EXPECT_NE(err.find(std::string("\n  ") + answer + " in "), std::string::npos)
            << answer << "\n" << err;
    }
    EXPECT_NE(err.find("failed: 6 timeouts, 0 CRC errors, 0 garbled"), std::string::npos) << err;
    for (int address : {3, 5}) {
        EXPECT_NE(err.find("sweep of address " + std::to_string(address) +
                           " at 9600 8N1: round complete in "),
                  std::string::npos) << err;
    }
    const std::regex block_time(R"(  read of 35 registers at 0x0[1-9A-C]00: \d+\.\d ms\n)");
    EXPECT_EQ(std::distance(std::sregex_iterator(err.begin(), err.end(), block_time),
                            std::sregex_iterator()),
              24) << err;
    EXPECT_NE(err.find("probe: 10 of 10 tried (9600 Bd, 8N1 8E1, addresses 2-6); found: "
                       "address 3 at 9600 8N1, address 5 at 9600 8N1"),
              std::string::npos) << err;
    // The plug-in's own lines are on standard error too, each where it was
    // printed: in the sweep of its unit.
    const std::size_t sweep3 = err.find("probe: one sweep of address 3 at 9600 8N1\n");
    const std::size_t sweep5 = err.find("probe: one sweep of address 5 at 9600 8N1\n");
    const std::size_t first = err.find("\nrvSize is 0\n");
    const std::size_t second = err.find("\nrvSize is 0\n", first + 1);
    const std::size_t report = err.find("probe of ");
    ASSERT_NE(second, std::string::npos) << err;
    EXPECT_TRUE(sweep3 < first && first < sweep5 && sweep5 < second && second < report) << err;
    EXPECT_EQ(err.find("\nrvSize is 0\n", second + 1), std::string::npos) << err;

    // Standard output is the configuration alone: one line at the first setting
    // that answered, both units on it; `run` takes the file as it is.
    Json::Value site;
    ASSERT_TRUE(parse_site(read_text(path("probe.out")), site));
    ASSERT_EQ(site["lines"].size(), 1u);
    EXPECT_EQ(site["lines"][0]["port"].asString(), path("line0"));
    EXPECT_EQ(site["lines"][0]["baud"].asInt(), 9600);
    EXPECT_EQ(site["lines"][0]["parity"].asString(), "none");
    EXPECT_EQ(site["lines"][0]["stop_bits"].asInt(), 1);
    EXPECT_GE(site["lines"][0]["response_timeout_ms"].asInt(), 50);
    // The units answered sooner than a wire allows, but on a pseudo-terminal
    // "auto" has the check off already.
    EXPECT_FALSE(site["lines"][0].isMember("answer_time_check")) << read_text(path("probe.out"));
    EXPECT_FALSE(site["lines"][0].isMember("echo")) << "the line hands nothing back";
    ASSERT_EQ(site["units"].size(), 2u);
    run_what_the_probe_wrote(2, 12);
}

TEST_F(ProbeTest, AnEchoingLineIsConfiguredWithEchoAndRunsSo) {
    start_sim("line0", {"--pace", "off", "--address", "3", "--seed", "8", "--echo", "1"});
    ASSERT_EQ(run_program(probe_argv({"--address", "2-4", "--parity", "none"}), "probe"), 0)
        << read_text(path("probe.err"));
    const std::string err = read_text(path("probe.err"));
    EXPECT_NE(err.find("probe: 3 of 3 tried (9600 Bd, 8N1, addresses 2-4); found: address 3 at "
                       "9600 8N1"),
              std::string::npos)
        << err;
    Json::Value site;
    ASSERT_TRUE(parse_site(read_text(path("probe.out")), site));
    ASSERT_EQ(site["lines"].size(), 1u);
    EXPECT_TRUE(site["lines"][0]["echo"].asBool()) << read_text(path("probe.out"));
    run_what_the_probe_wrote(1, 8);
}

// The answered settings in the order they were tried.
std::vector<std::string> answered_settings(const std::string& err, int address) {
    const std::regex answered("\n  address " + std::to_string(address) +
                              R"( at (\d+ 8[NEO][12]) in )");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(err.begin(), err.end(), answered);
         it != std::sregex_iterator(); ++it) {
        out.push_back((*it)[1]);
    }
    return out;
}

TEST_F(ProbeTest, TriesTheListsInTheOrderGivenAndConfiguresTheFirstThatAnswers) {
    start_sim("line0", {"--pace", "off", "--address", "3", "--seed", "4"});
    ASSERT_EQ(run_program(probe_argv({"--address", "3", "--baud", "9600,19200", "--stop-bits",
                                      "1", "--stop-bits", "2", "--parity", "none"}),
                          "probe"),
              0)
        << read_text(path("probe.err"));
    const std::string err = read_text(path("probe.err"));
    EXPECT_NE(err.find("4 of 4 tries (read of 35 registers at 0x0100, addresses 3-3)"),
              std::string::npos) << err;
    // The first entry of each list finds the unit; whatever else answers on the
    // pty comes in the order of the tries.
    const std::vector<std::string> order = {"9600 8N1", "9600 8N2", "19200 8N1", "19200 8N2"};
    const std::vector<std::string> answered = answered_settings(err, 3);
    ASSERT_FALSE(answered.empty()) << err;
    EXPECT_EQ(answered.front(), "9600 8N1") << err;
    auto next = order.begin();
    for (const std::string& setting : answered) {
        next = std::find(next, order.end(), setting);
        ASSERT_NE(next, order.end()) << setting << " out of order\n" << err;
        ++next;
    }
    Json::Value site;
    ASSERT_TRUE(parse_site(read_text(path("probe.out")), site));
    EXPECT_EQ(site["lines"][0]["baud"].asInt(), 9600);
    EXPECT_EQ(site["lines"][0]["stop_bits"].asInt(), 1);
    run_what_the_probe_wrote(1, 4);
}

// A unit at address 1 that answers two stop bits only: address 1 is tried at every
// setting before the rest, so the second try finds it, and --first ends the scan
// there with a configuration of that unit that runs.
TEST_F(ProbeTest, FirstEndsAtTheFirstUnitAndAddressOneIsTriedAtEverySettingFirst) {
    start_sim("line0", {"--pace", "off", "--address", "1", "--seed", "5", "--stop-bits", "2"});
    ASSERT_EQ(run_program(probe_argv({"--parity", "none", "--stop-bits", "1,2", "--first"}), "probe"), 0)
        << read_text(path("probe.err"));
    const std::string err = read_text(path("probe.err"));
    EXPECT_EQ(progress_lines(err),
              (std::vector<std::string>{
                  "probe: 2 of 494 tried; found: address 1 at 9600 8N2 (--first: the scan ends "
                  "here)",
                  "probe: 2 of 494 tried (9600 Bd, 8N1 8N2, addresses 1-247); found: address 1 at "
                  "9600 8N2 (--first: the scan ends here)"}))
        << err;
    EXPECT_NE(err.find("2 of 494 tries (read of 35 registers at 0x0100, addresses 1-247)"),
              std::string::npos) << err;
    EXPECT_EQ(err.find("stopped before the end"), std::string::npos) << err;
    EXPECT_NE(err.find("sweep of address 1 at 9600 8N2: round complete in "), std::string::npos)
        << err;
    Json::Value site;
    ASSERT_TRUE(parse_site(read_text(path("probe.out")), site));
    EXPECT_EQ(site["lines"][0]["stop_bits"].asInt(), 2);
    ASSERT_EQ(site["units"].size(), 1u);
    EXPECT_EQ(site["units"][0]["address"].asInt(), 1);
    run_what_the_probe_wrote(1, 5);
}

// Needs unit-sim's --baud and --stop-bits: it answers only when the line's
// speed and stop bits are its own.
TEST_F(ProbeTest, FindsAUnitAtAnotherSpeedWithTwoStopBits) {
    start_sim("line0", {"--pace", "off", "--address", "4", "--seed", "6", "--baud", "19200",
                        "--stop-bits", "2"});
    ASSERT_EQ(run_program(probe_argv({"--address", "4", "--baud", "9600,19200", "--parity",
                                      "none", "--stop-bits", "all"}),
                          "probe"),
              0)
        << read_text(path("probe.err"));
    const std::string err = read_text(path("probe.err"));
    EXPECT_EQ(answered_settings(err, 4), (std::vector<std::string>{"19200 8N2"})) << err;
    EXPECT_NE(err.find("failed: 3 timeouts, 0 CRC errors, 0 garbled"), std::string::npos) << err;
    EXPECT_NE(err.find("sweep of address 4 at 19200 8N2: round complete in "), std::string::npos)
        << err;
    Json::Value site;
    ASSERT_TRUE(parse_site(read_text(path("probe.out")), site));
    EXPECT_EQ(site["lines"][0]["baud"].asInt(), 19200);
    EXPECT_EQ(site["lines"][0]["stop_bits"].asInt(), 2);
    EXPECT_EQ(site["lines"][0]["parity"].asString(), "none");
    EXPECT_EQ(site["units"][0]["address"].asInt(), 4);
    run_what_the_probe_wrote(1, 6);
}

// A unit that answers every read 200 ms late, past the probe's 100 ms: its answer
// comes during the next address's try. It is named as slow, never taken for the
// next address, and the wiring is not blamed.
TEST_F(ProbeTest, AUnitThatAnswersLateIsNamedAndNotTakenForTheNextAddress) {
    start_sim("line0", {"--address", "2", "--late", "1", "--late-ms", "200", "--pace", "9600"});
    EXPECT_EQ(run_program(probe_argv({"--address", "1-4", "--parity", "none"}, "100"), "probe"), 1);
    const std::string err = read_text(path("probe.err"));
    std::smatch late;
    ASSERT_TRUE(std::regex_search(
        err, late, std::regex(R"(address 2 answered (\d+) ms late: try a longer --timeout-ms\n)")))
        << err;
    EXPECT_NEAR(std::stoi(late[1]), 200, 30) << err;
    EXPECT_EQ(err.find("\n  address 3 at"), std::string::npos) << "taken for address 3\n" << err;
    EXPECT_EQ(err.find("swapped A/B wires"), std::string::npos) << err;
    EXPECT_EQ(err.find("no unit answered"), std::string::npos) << err;
    EXPECT_EQ(read_text(path("probe.out")), "") << "no configuration";
}

struct SilentCase {
    const char* name;
    std::vector<std::string> sim;
    std::vector<std::string> probe;
    const char* verdict; // the end of the report
    const char* untried; // the line after it; nullptr: none
};

void PrintTo(const SilentCase& silent, std::ostream* out) { *out << silent.name; }

class NothingAnswersTest : public ProbeTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(NothingAnswersTest, SaysSoHowTheTriesFailedAndWhatWasNotTried) {
    std::vector<std::string> sim = {"--pace", "off"};
    sim.insert(sim.end(), GetParam().sim.begin(), GetParam().sim.end());
    start_sim("line0", sim);
    EXPECT_EQ(run_program(probe_argv(GetParam().probe), "probe"), 1);
    const std::string err = read_text(path("probe.err"));
    EXPECT_NE(err.find(GetParam().verdict), std::string::npos) << err;
    if (GetParam().untried != nullptr) {
        EXPECT_NE(err.find(std::string(GetParam().verdict) + "\n" + GetParam().untried + "\n"),
                  std::string::npos) << err;
    } else {
        EXPECT_EQ(err.find("nothing answered at"), std::string::npos) << err;
    }
    EXPECT_EQ(err.find("sweep of"), std::string::npos) << err;
    EXPECT_EQ(read_text(path("probe.out")), "") << "no configuration";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NothingAnswersTest,
    ::testing::Values(
        SilentCase{"nobody_there", {"--address", "9"}, {"--address", "1-3", "--parity", "none"},
                   "no unit answered: all 3 tries timed out: nothing on the line, or the wrong "
                   "port",
                   "nothing answered at 9600 Bd, 8N1; not tried: 1200 2400 4800 19200 38400 "
                   "57600 115200 Bd (--baud all), parity E O (--parity all), stop bits 2 "
                   "(--stop-bits 2), addresses 4-247 (--address 1-247)"},
        SilentCase{"nobody_at_the_lists",
                   {"--address", "9"},
                   {"--address", "2-3", "--baud", "19200,9600", "--parity", "even",
                    "--stop-bits", "2"},
                   "no unit answered: all 4 tries timed out: nothing on the line, or the wrong "
                   "port",
                   "nothing answered at 19200 9600 Bd, 8E2; not tried: 1200 2400 4800 38400 "
                   "57600 115200 Bd (--baud all), parity N O (--parity all), stop bits 1 "
                   "(--stop-bits 1), addresses 1 and 4-247 (--address 1-247)"},
        SilentCase{"garbled_answers", {"--address", "2", "--bad-crc", "1"},
                   {"--address", "1-3", "--parity", "none"},
                   "no unit answered: 1 of 3 tries got CRC errors or garbage (2 timed out): a "
                   "wrong baud rate or parity, or swapped A/B wires",
                   "nothing answered at 9600 Bd, 8N1; not tried: 1200 2400 4800 19200 38400 "
                   "57600 115200 Bd (--baud all), parity E O (--parity all), stop bits 2 "
                   "(--stop-bits 2), addresses 4-247 (--address 1-247)"},
        SilentCase{"exceptions_only", {"--address", "2", "--exceptions", "1"},
                   {"--address", "1-3", "--parity", "none"},
                   "ms: exception 0x06 (server device busy)\nno unit gave its registers: every "
                   "answer was an exception",
                   nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct ProgressCase {
    const char* name;
    const char* address;                // of the unit
    std::vector<std::string> progress;  // every progress line
};

void PrintTo(const ProgressCase& progress, std::ostream* out) { *out << progress.name; }

class RedirectedProgressTest : public ProbeTest,
                               public ::testing::WithParamInterface<ProgressCase> {};

// About 1.5 s of tries: lines at most every 10 s, so only the units found and
// the end, with what was tried.
TEST_P(RedirectedProgressTest, HasALinePerUnitFoundAndTheEndOnce) {
    start_sim("line0", {"--pace", "off", "--address", GetParam().address});
    run_program(probe_argv({"--address", "1-12", "--parity", "none"}), "probe");
    EXPECT_EQ(progress_lines(read_text(path("probe.err"))), GetParam().progress)
        << read_text(path("probe.err"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedirectedProgressTest,
    ::testing::Values(
        ProgressCase{"found_early", "2",
                     {"probe: 2 of 12 tried; found: address 2 at 9600 8N1",
                      "probe: 12 of 12 tried (9600 Bd, 8N1, addresses 1-12); found: address 2 at "
                      "9600 8N1"}},
        ProgressCase{"found_last", "12",
                     {"probe: 12 of 12 tried; found: address 12 at 9600 8N1",
                      "probe: 12 of 12 tried (9600 Bd, 8N1, addresses 1-12); found: address 12 "
                      "at 9600 8N1"}},
        ProgressCase{"none", "40",
                     {"probe: 12 of 12 tried (9600 Bd, 8N1, addresses 1-12); found: none"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A pseudo-terminal for standard error, read on a thread of its own so that the
// writer never blocks.
class Terminal {
public:
    explicit Terminal(unsigned short columns) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        path_ = ptsname(master_);
        slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY); // kept: no hang-up between writers
        termios raw{};
        tcgetattr(slave_, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave_, TCSANOW, &raw);
        winsize size{};
        size.ws_col = columns;
        size.ws_row = 24;
        ioctl(master_, TIOCSWINSZ, &size);
        reader_ = std::thread([this] { read_all(); });
    }
    ~Terminal() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    const std::string& path() const { return path_; }
    // Everything written, once the writers have been quiet for a while.
    std::string text() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        return text_;
    }

private:
    void read_all() {
        for (int quiet = 0; !stop_ || quiet < 5;) {
            pollfd watch{master_, POLLIN, 0};
            if (poll(&watch, 1, 50) <= 0) {
                ++quiet;
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            text_.append(buffer, static_cast<std::size_t>(n));
            quiet = 0;
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::string text_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

TEST_F(ProbeTest, OnATerminalTheProgressIsOneLineRewrittenInPlace) {
    start_sim("line0", {"--pace", "off", "--address", "2"});
    Terminal terminal(40);
    ASSERT_FALSE(terminal.path().empty());
    ChildProcess probe(with_log_time_choice(probe_argv({"--address", "1-6", "--parity", "none"})),
                       path("probe.out"), terminal.path());
    const auto status = probe.wait_for(seconds(20));
    ASSERT_TRUE(status) << "still scanning";
    EXPECT_EQ(*status, 0);
    const std::string text = terminal.text();
    const std::string scan = text.substr(0, text.find("probe: one sweep"));
    // Rewritten in place after every try, cut to the terminal's 40 columns.
    EXPECT_NE(scan.find("\rprobe: 1 of 6 tried (9600 8N1); 0 answe\033[K"), std::string::npos)
        << scan;
    EXPECT_NE(scan.find("\rprobe: 5 of 6 tried (9600 8N1); 1 answe\033[K"), std::string::npos)
        << scan;
    const std::regex in_place("\r([^\r\n\033]*)\033\\[K");
    for (auto it = std::sregex_iterator(scan.begin(), scan.end(), in_place);
         it != std::sregex_iterator(); ++it) {
        EXPECT_LE((*it)[1].length(), 39) << (*it)[1];
    }
    // Lines of their own only for the unit found and the end, each on a cleared line.
    EXPECT_EQ(std::count(scan.begin(), scan.end(), '\n'), 2) << scan;
    EXPECT_NE(scan.find("\r\033[Kprobe: 2 of 6 tried; found: address 2 at 9600 8N1\n"),
              std::string::npos) << scan;
    EXPECT_NE(scan.find("\r\033[Kprobe: 6 of 6 tried (9600 Bd, 8N1, addresses 1-6); found: "
                        "address 2 at 9600 8N1\n"),
              std::string::npos) << scan;
    Json::Value site;
    EXPECT_TRUE(parse_site(read_text(path("probe.out")), site));
}

TEST_F(ProbeTest, CtrlCStopsTheScanWithWhatItHasFound) {
    start_sim("line0", {"--pace", "off", "--address", "2"});
    ChildProcess probe(with_log_time_choice(probe_argv({}, "50")), path("probe.out"),
                       path("probe.err"));
    ASSERT_TRUE(eventually(seconds(10), [&] {
        return read_text(path("probe.err")).find("found: address 2 at 9600 8N1") !=
               std::string::npos;
    })) << read_text(path("probe.err"));
    probe.send(SIGINT);
    const auto status = probe.wait_for(seconds(5));
    ASSERT_TRUE(status) << "still scanning after SIGINT";
    EXPECT_EQ(*status, 0);
    const std::string err = read_text(path("probe.err"));
    EXPECT_NE(err.find("probe: SIGINT: stopping with what was found"), std::string::npos) << err;
    EXPECT_NE(err.find("stopped before the end"), std::string::npos) << err;
    EXPECT_NE(err.find("  address 2 at 9600 8N1 in "), std::string::npos) << err;
    EXPECT_EQ(err.find("494 of 494 tries"), std::string::npos) << err;
    EXPECT_EQ(err.find("nothing answered at"), std::string::npos) << err;
    Json::Value site;
    ASSERT_TRUE(parse_site(read_text(path("probe.out")), site));
    EXPECT_EQ(site["units"][0]["address"].asInt(), 2);
}

TEST_F(BenchTest, EveryLineOnStandardErrorStartsWithTheLocalTimeToTheMillisecond) {
    start_sim("line0", {"--pace", "off", "--address", "1"});
    write_text(path("site.json"),
               site_json({line_json("bench", path("line0"))},
                         {unit_json("bench", 1, 1001), unit_json("bench", 4, 1004)}));
    log_time_ = true;
    ChildProcess& agent = start_agent({"--config", path("site.json")});
    ASSERT_TRUE(eventually(seconds(10), [&] {
        return agent_log().find("unit 1004: read of 35 registers at 0x0100 failed") !=
               std::string::npos;
    })) << agent_log();
    EXPECT_EQ(agent.stop(), 0);
    const auto lines = lines_of(agent_log());
    ASSERT_GE(lines.size(), 4u) << agent_log();
    const std::regex stamped(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d \S.*)");
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    // The stamp is the local time of now: same date and hour as a fresh one.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char today[16];
    std::strftime(today, sizeof today, "%Y-%m-%dT", &local);
    EXPECT_EQ(lines.back().rfind(today, 0), 0u) << lines.back();
}

} // namespace
} // namespace bench
