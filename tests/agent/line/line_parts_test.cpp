// The agent's small parts: failure words, backoff, alarm checks, command line.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include <modbus.h>

#include "alarm_checks.h"
#include "answer_timer.h"
#include "cli_options.h"
#include "exchange_failure.h"
#include "poll_backoff.h"
#include "smd_v_device.h"

namespace site {
namespace {

struct FailureCase {
    int code;
    FailureKind kind;
    const char* reason;
};

TEST(ExchangeFailureTest, LibmodbusCodesBecomeKindsAndWords) {
    const FailureCase cases[] = {
        {ETIMEDOUT, FailureKind::Timeout, "timeout"},
        {EMBBADCRC, FailureKind::Crc, "CRC error"},
        {EMBXILFUN, FailureKind::Exception, "exception 0x01 (illegal function)"},
        {EMBXILADD, FailureKind::Exception, "exception 0x02 (illegal data address)"},
        {EMBXSBUSY, FailureKind::Exception, "exception 0x06 (server device busy)"},
        {EMBXGTAR, FailureKind::Exception, "exception 0x0B (gateway target failed to respond)"},
        {EIO, FailureKind::PortLost, "port lost (Input/output error)"},
        {ECONNRESET, FailureKind::PortLost, "port lost (Connection reset by peer)"},
        {EMBBADSLAVE, FailureKind::Other, "bad answer ("},
        {EMBBADDATA, FailureKind::Other, "bad answer ("},
    };
    for (const FailureCase& expected : cases) {
        const ExchangeFailure failure = classify_failure(expected.code);
        EXPECT_EQ(failure.code, expected.code);
        EXPECT_EQ(failure.kind, expected.kind) << expected.reason;
        EXPECT_EQ(failure.reason.rfind(expected.reason, 0), 0u) << failure.reason;
    }
}

TEST(PollBackoffTest, DoublesUpToTheCapAndRestoresOnTheFirstRound) {
    PollBackoff backoff(1000, 5000);
    EXPECT_FALSE(backoff.succeeded()) << "nothing to restore yet";
    const long expected[] = {2000, 4000, 5000};
    for (long interval : expected) {
        EXPECT_TRUE(backoff.failed());
        EXPECT_EQ(backoff.interval_ms(), interval);
    }
    EXPECT_FALSE(backoff.failed()) << "at the cap it stays";
    EXPECT_EQ(backoff.interval_ms(), 5000);
    EXPECT_EQ(backoff.failures_in_row(), 4u);
    EXPECT_TRUE(backoff.succeeded());
    EXPECT_EQ(backoff.interval_ms(), 1000);
    EXPECT_EQ(backoff.failures_in_row(), 0u);
}

TEST(PollBackoffTest, AnIntervalAtTheCapNeverGrowsOrOverflows) {
    PollBackoff backoff(86400000, 86400000);
    EXPECT_FALSE(backoff.failed());
    EXPECT_EQ(backoff.interval_ms(), 86400000);
    EXPECT_FALSE(backoff.succeeded());
}

TEST(AnswerTimerTest, WaitsAfterTheUnitsAnswerTimesBetweenWireTimeAndCap) {
    using us = AnswerTimer::Micros;
    const us wire{93750}; // 35 registers at 9600 Bd
    const struct {
        const char* name;
        us cap;
        bool adaptive;
        long long beyond_wire_us; // every sample: wire time plus this
        int samples;
        int timeouts; // after the samples
        long long low_us, high_us; // the wait is within
    } cases[] = {
        {"unanswered: the cap", us{500000}, true, 0, 0, 0, 500000, 500000},
        {"fixed: always the cap", us{500000}, false, 1000, 20, 0, 500000, 500000},
        {"prompt unit: the floor", us{500000}, true, 1000, 20, 0, 113750, 113750},
        {"slow unit: its own time", us{500000}, true, 150000, 20, 0, 243750, 250000},
        {"after a timeout: twice the wait", us{500000}, true, 1000, 20, 1, 227500, 227500},
        {"after two timeouts: at the cap", us{300000}, true, 1000, 20, 2, 300000, 300000},
        {"cap below the floor: the cap", us{25000}, true, 0, 20, 0, 25000, 25000},
    };
    for (const auto& c : cases) {
        AnswerTimer timer(c.cap, c.adaptive);
        for (int i = 0; i < c.samples; ++i) timer.sample(wire + us{c.beyond_wire_us}, wire);
        for (int i = 0; i < c.timeouts; ++i) timer.timed_out();
        const us wait = timer.wait(wire);
        EXPECT_GE(wait.count(), c.low_us) << c.name;
        EXPECT_LE(wait.count(), c.high_us) << c.name;
    }
}

TEST(AnswerTimerTest, OneSlowAnswerWidensTheWaitAndSteadyAnswersNarrowItAgain) {
    using us = AnswerTimer::Micros;
    const us wire{93750};
    AnswerTimer timer(us{500000}, true);
    for (int i = 0; i < 10; ++i) timer.sample(wire + us{1000}, wire);
    const us steady = timer.wait(wire);
    timer.sample(wire + us{200000}, wire);
    EXPECT_GT(timer.wait(wire), steady + us{150000}) << "the deviation counts four times";
    for (int i = 0; i < 30; ++i) timer.sample(wire + us{1000}, wire);
    EXPECT_EQ(timer.wait(wire), steady);
}

TEST(AnswerTimerTest, ABackedOffWaitLastsUntilTheNextSample) {
    using us = AnswerTimer::Micros;
    const us wire{93750};
    AnswerTimer timer(us{500000}, true);
    for (int i = 0; i < 10; ++i) timer.sample(wire + us{1000}, wire);
    const us floor = timer.wait(wire);
    timer.timed_out();
    EXPECT_EQ(timer.wait(wire), 2 * floor) << "the next read, not only a retry, waits longer";
    EXPECT_EQ(timer.wait(wire), 2 * floor) << "asking does not end the back-off";
    timer.timed_out();
    timer.timed_out();
    EXPECT_EQ(timer.wait(wire), us{500000});
    timer.sample(wire + us{1000}, wire);
    EXPECT_EQ(timer.wait(wire), floor);
}

TEST(RuleTest, EachComparisonFiresOnlyWhenItHolds) {
    const struct {
        const char* rule;
        float value;
        float limit;
        bool fires;
    } cases[] = {
        {">", 5, 4, true},   {">", 4, 4, false},  {">=", 4, 4, true}, {">=", 3, 4, false},
        {"<", 3, 4, true},   {"<", 4, 4, false},  {"<=", 4, 4, true}, {"<=", 5, 4, false},
        {"==", 4, 4, true},  {"==", 5, 4, false}, {"!=", 5, 4, true}, {"!=", 4, 4, false},
        {"~", 5, 4, false},  {"", 5, 4, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rule_fires(c.rule, c.value, c.limit), c.fires)
            << c.value << " " << c.rule << " " << c.limit;
    }
}

class AlarmChecksTest : public ::testing::Test {
protected:
    void SetUp() override {
        device_.data_id_ = 77;
        device_.threshold_values_["temp"] = 40.0f;
        device_.threshold_levels_["temp"] = 3;
    }
    SMDVDevice device_;
    AlarmChecks checks_;
};

TEST_F(AlarmChecksTest, AReportIsDueWhenAValueCrossesItsLimitEitherWay) {
    const struct {
        float value;
        bool report;
        int level;
    } steps[] = {{30, false, 0}, {41, true, 3}, {45, false, 3}, {39, true, 0}, {39, false, 0}};
    for (const auto& step : steps) {
        EXPECT_EQ(checks_.check_ao_report(device_, "temp", step.value), step.report) << step.value;
        EXPECT_EQ(checks_.check_threshold(device_, "temp", step.value, 1), step.level) << step.value;
    }
}

TEST_F(AlarmChecksTest, ANameWithoutALimitIsNeverInAlarm) {
    EXPECT_FALSE(checks_.check_ao_report(device_, "humidity", 1e9f));
    EXPECT_EQ(checks_.check_threshold(device_, "humidity", 1e9f, 2), 0);
    device_.threshold_values_["volts"] = 10.0f; // no level of its own: the caller's
    EXPECT_EQ(checks_.check_threshold(device_, "volts", 11.0f, 2), 2);
}

TEST_F(AlarmChecksTest, ABatchRaisesWhenAnyRuleFires) {
    rule_value hot{"temp", "1;2;3;", ">", "too hot", 50.0f, 40.0f, 2};
    rule_value dry{"humidity", "1;2;4;", "<", "too dry", 30.0f, 20.0f, 1};
    EXPECT_TRUE(checks_.batch_check(device_, {dry, hot}));
    EXPECT_TRUE(checks_.raised("temp|1;2;3;"));
    EXPECT_FALSE(checks_.raised("humidity|1;2;4;"));
    hot.value = 30.0f;
    EXPECT_FALSE(checks_.batch_check(device_, {dry, hot}));
    EXPECT_FALSE(checks_.batch_check(device_, {}));
}

struct CommandCase {
    std::vector<const char*> argv;
    bool ok;
    const char* error; // start of the error line
};

TEST(CommandLineTest, AcceptsTheCommandsAndNamesEachMistake) {
    const CommandCase cases[] = {
        {{"run", "--plugin", "p.so", "--config", "c.json"}, true, ""},
        {{"run", "--plugin=p.so", "--config=c.json", "--rounds", "3", "--publish", "o",
          "--history", "h"}, true, ""},
        {{"show", "--history", "h", "--data-id", "4294967295", "--last", "9"}, true, ""},
        {{}, false, "no command given"},
        {{"start"}, false, "unknown command \"start\""},
        {{"run", "--config", "c.json"}, false, "run needs --plugin PATH"},
        {{"run", "--plugin", "p.so"}, false, "run needs --config FILE"},
        {{"run", "--plugin", "p.so", "--config", "c", "--rounds", "0"}, false, "--rounds: \"0\""},
        {{"run", "--plugin", "p.so", "--config", "c", "--rounds", "-2"}, false, "--rounds: \"-2\""},
        {{"run", "--plugin", "p.so", "--config", "c", "--last", "2"}, false, "unknown option \"--last\""},
        {{"run", "--plugin", "p.so", "--plugin", "q.so", "--config", "c"}, false, "--plugin given twice"},
        {{"run", "--plugin", "p.so", "--config"}, false, "--config needs a value"},
        {{"run", "--plugin", "p.so", "--config", "c", "--publish", "--rounds=1"}, false,
         "--publish needs a value, not the option \"--rounds=1\""},
        {{"run", "--plugin=--x", "--config", "c"}, false, "--plugin needs a value"},
        {{"show"}, false, "show needs --history FILE"},
        {{"show", "--history", "h", "--data-id", "4294967296"}, false, "--data-id: \"4294967296\""},
        {{"show", "--history", "h", "--last", "0"}, false, "--last: \"0\""},
        {{"show", "--history", "h", "stray"}, false, "unexpected argument \"stray\""},
        {{"show", "--history", "h", "--format", "csv", "--no-log-time"}, true, ""},
        {{"show", "--history", "h", "--changes", "--decimal", "--format=grid"}, true, ""},
        {{"show", "--history", "h", "--format", "xml"}, false, "--format: \"xml\" should be grid, csv or jsonl"},
        {{"show", "--history", "h", "--format", "jsonl", "--changes"}, false, "--changes is for the grid only"},
        {{"show", "--history", "h", "--decimal=yes"}, false, "--decimal takes no value"},
        {{"show", "--history", "h", "--changes", "--changes"}, false, "--changes given twice"},
        {{"probe", "--plugin", "p.so", "--port", "/dev/ttyUSB0", "--baud", "9600", "--baud",
          "19200", "--parity", "odd", "--address", "1-247", "--timeout-ms", "60000"}, true, ""},
        {{"probe", "--plugin", "p.so"}, false, "probe needs --port PATH"},
        {{"probe", "--port", "/dev/ttyUSB0"}, false, "probe needs --plugin PATH"},
        {{"probe", "--plugin", "p", "--port", "t", "--baud", "9601"}, false, "--baud: \"9601\" is not a supported speed"},
        {{"probe", "--plugin", "p", "--port", "t", "--parity", "mark"}, false, "--parity: \"mark\""},
        {{"probe", "--plugin", "p", "--port", "t", "--address", "0"}, false, "--address: \"0\""},
        {{"probe", "--plugin", "p", "--port", "t", "--address", "248"}, false, "--address: \"248\""},
        {{"probe", "--plugin", "p", "--port", "t", "--address", "9-3"}, false, "--address: \"9-3\""},
        {{"probe", "--plugin", "p", "--port", "t", "--address", "3-"}, false, "--address: \"3-\""},
        {{"probe", "--plugin", "p", "--port", "t", "--timeout-ms", "0"}, false, "--timeout-ms: \"0\""},
        {{"probe", "--plugin", "p", "--port", "t", "--port", "u"}, false, "--port given twice"},
    };
    for (const CommandCase& c : cases) {
        std::vector<char*> argv = {const_cast<char*>("site-agent")};
        for (const char* arg : c.argv) argv.push_back(const_cast<char*>(arg));
        CommandLine line;
        std::string error;
        const bool ok = parse_command_line(static_cast<int>(argv.size()), argv.data(), line, error);
        EXPECT_EQ(ok, c.ok) << (c.argv.empty() ? "(none)" : c.argv.back()) << ": " << error;
        if (!c.ok) {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        }
    }
}

TEST(CommandLineTest, CarriesTheValuesOfEachCommand) {
    const char* run[] = {"site-agent", "run", "--plugin", "p.so", "--config", "c.json",
                         "--rounds", "3", "--history", "h.db"};
    CommandLine line;
    std::string error;
    ASSERT_TRUE(parse_command_line(10, const_cast<char**>(run), line, error)) << error;
    EXPECT_EQ(line.command, Command::Run);
    EXPECT_EQ(line.run.plugin, "p.so");
    EXPECT_EQ(line.run.config, "c.json");
    EXPECT_EQ(line.run.rounds, 3u);
    EXPECT_EQ(line.run.history, "h.db");
    EXPECT_EQ(line.run.publish, "");

    const char* show[] = {"site-agent", "show", "--history", "h.db"};
    ASSERT_TRUE(parse_command_line(4, const_cast<char**>(show), line, error)) << error;
    EXPECT_EQ(line.command, Command::Show);
    EXPECT_FALSE(line.show.data_id.has_value());
    EXPECT_EQ(line.show.last, 1);
    EXPECT_EQ(line.show.format, ShowFormat::Grid);
    EXPECT_FALSE(line.show.decimal || line.show.changes);
    EXPECT_TRUE(line.log_time);

    const char* probe[] = {"site-agent", "probe", "--plugin", "p.so", "--port", "t", "--baud", "19200",
                           "--baud", "1200", "--address", "5-9", "--no-log-time"};
    ASSERT_TRUE(parse_command_line(13, const_cast<char**>(probe), line, error)) << error;
    EXPECT_EQ(line.command, Command::Probe);
    EXPECT_FALSE(line.log_time);
    EXPECT_EQ(line.probe.bauds, (std::vector<long>{19200, 1200}));
    EXPECT_EQ(line.probe.parities, (std::vector<char>{'N', 'E'})) << "the default";
    EXPECT_EQ(line.probe.first_address, 5);
    EXPECT_EQ(line.probe.last_address, 9);

    const char* one[] = {"site-agent", "probe", "--plugin", "p.so", "--port", "t", "--address", "17",
                         "--parity", "odd"};
    CommandLine single;
    ASSERT_TRUE(parse_command_line(10, const_cast<char**>(one), single, error)) << error;
    EXPECT_EQ(single.probe.first_address, 17);
    EXPECT_EQ(single.probe.last_address, 17);
    EXPECT_TRUE(single.probe.bauds.empty()) << "the device's own";
    EXPECT_EQ(single.probe.parities, (std::vector<char>{'O'}));
}

TEST(CommandLineTest, CarriesTheDurationThePluginOutputAndHowManyRecordsToShow) {
    const char* run[] = {"site-agent", "run", "--plugin", "p.so", "--config", "c.json",
                         "--duration=90", "--plugin-output", "/dev/null"};
    CommandLine line;
    std::string error;
    ASSERT_TRUE(parse_command_line(9, const_cast<char**>(run), line, error)) << error;
    EXPECT_EQ(line.run.duration_s, 90u);
    EXPECT_EQ(line.run.rounds, 0u);
    EXPECT_EQ(line.run.plugin_output, "/dev/null");
    const char* stays[] = {"site-agent", "run", "--plugin", "p.so", "--config", "c.json",
                           "--plugin-output=-"};
    CommandLine kept;
    ASSERT_TRUE(parse_command_line(7, const_cast<char**>(stays), kept, error)) << error;
    EXPECT_EQ(kept.run.plugin_output, "") << "standard output as it is";
    EXPECT_EQ(kept.run.duration_s, 0u);

    // --last: 0 stands for every record.
    const struct {
        std::vector<const char*> options;
        long long last;
    } shows[] = {
        {{}, 1},
        {{"--last", "all"}, 0},
        {{"--format", "csv"}, 0},
        {{"--format", "jsonl"}, 0},
        {{"--last", "3", "--format", "csv"}, 3},
        {{"--format=grid", "--last=all"}, 0},
    };
    for (const auto& c : shows) {
        std::vector<char*> argv = {const_cast<char*>("site-agent"), const_cast<char*>("show"),
                                   const_cast<char*>("--history"), const_cast<char*>("h.db")};
        for (const char* option : c.options) argv.push_back(const_cast<char*>(option));
        CommandLine show;
        ASSERT_TRUE(parse_command_line(static_cast<int>(argv.size()), argv.data(), show, error)) << error;
        EXPECT_EQ(show.show.last, c.last) << (c.options.empty() ? "(none)" : c.options.front());
    }

    const char* bad_duration[] = {"site-agent", "run", "--plugin", "p.so", "--config", "c",
                                  "--duration", "1.5"};
    CommandLine refused;
    EXPECT_FALSE(parse_command_line(8, const_cast<char**>(bad_duration), refused, error));
    EXPECT_EQ(error, "--duration: \"1.5\" should be a whole number of seconds from 1");
    EXPECT_EQ(refused.usage_of, Command::Run);
    EXPECT_FALSE(refused.unknown_option);
}

} // namespace
} // namespace site
