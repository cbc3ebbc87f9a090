// site-agent and unit-sim as real processes on pseudo-terminals: rounds, faults,
// restore, several units and lines, a dead unit and a lost port.
#include <signal.h>

#include <algorithm>
#include <regex>
#include <set>

#include "support/bench_fixture.h"

namespace bench {
namespace {

using std::chrono::seconds;

constexpr int kRecordType = 5314;

std::uint32_t record_id(const Record& record) {
    const auto& b = record.bytes;
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// The data part (id and blocks) of a record, without its round time.
std::vector<std::uint8_t> without_time(const Record& record) {
    return {record.bytes.begin(), record.bytes.begin() + 844};
}

// History rows and published records of a run are the same records, in the same
// order for each unit (lines run on threads of their own, so only that order holds).
void expect_history_equals_published(const std::vector<Record>& history,
                                     const std::vector<Record>& published) {
    ASSERT_EQ(history.size(), published.size());
    std::set<std::uint32_t> units;
    for (const Record& record : published) units.insert(record.data_id);
    for (std::uint32_t data_id : units) {
        const auto stored = of_unit(history, data_id);
        const auto sent = of_unit(published, data_id);
        ASSERT_EQ(stored.size(), sent.size()) << "unit " << data_id;
        for (std::size_t i = 0; i < stored.size(); ++i) {
            EXPECT_EQ(stored[i].type, sent[i].type) << "unit " << data_id << " record " << i;
            EXPECT_EQ(stored[i].bytes, sent[i].bytes) << "unit " << data_id << " record " << i;
        }
    }
}

class PollingTest : public BenchTest {};

TEST_F(PollingTest, RoundsGivePublishedRecordsAndHistoryRowsOfOneSweepEach) {
    start_sim("line0", {"--address", "1", "--seed", "11"});
    // The full fixed wait: the exchanges are counted exactly below, and the adapted
    // one (the wire time and 20 ms) is within what a busy machine may hold a
    // pseudo-terminal's bytes back.
    Json::Value line = line_json("bench", path("line0"));
    line["adaptive_timeout"] = false;
    write_text(path("site.json"), site_json({line}, {unit_json("bench", 1, 1001)}));
    ASSERT_EQ(run_agent({"--config", path("site.json"), "--rounds", "5", "--publish",
                         path("published.jsonl"), "--history", path("history.db")}),
              0)
        << agent_log();

    const auto published = read_published(path("published.jsonl"));
    const auto history = read_history(path("history.db"));
    ASSERT_EQ(published.size(), 5u);
    expect_history_equals_published(history, published);
    expect_whole_sweeps(published, 11, 1);
    const std::regex iso8601(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
    for (const Record& record : published) {
        EXPECT_EQ(record.data_id, 1001u);
        EXPECT_EQ(record.type, kRecordType);
        EXPECT_EQ(record_id(record), 1001u);
        EXPECT_TRUE(std::regex_match(record.time, iso8601)) << record.time;
    }
    // The file's own keys and form, beyond what the reader above needs.
    const std::string first = lines_of(read_text(path("published.jsonl"))).front();
    EXPECT_TRUE(std::regex_search(first, std::regex(R"("length":851)"))) << first;
    EXPECT_TRUE(std::regex_search(first, std::regex(R"("hex":"[0-9a-f]{1702}")"))) << first;

    const std::string log = agent_log();
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(unit 1001: round 5 in \d+ ms)"))) << log;
    const auto summary = find_summary(log, 1001);
    ASSERT_TRUE(summary) << log;
    EXPECT_EQ(summary->rounds, 5u);
    // Twelve reads a round, and the two short proofs before the first.
    EXPECT_EQ(summary->exchanges, 62u);
    EXPECT_EQ(summary->failed, 0u);
    // Standard output is the plug-in's: its line per round, none of the agent's.
    const std::string out = read_text(path("agent.out"));
    EXPECT_EQ(lines_of(out).size(), 5u) << out;
    EXPECT_EQ(out.find("unit 1001"), std::string::npos) << out;
}

struct FaultCase {
    const char* name;
    double timeouts;
    double exceptions;
    double bad_crc;
};

void PrintTo(const FaultCase& faults, std::ostream* out) { *out << faults.name; }

constexpr std::size_t kFaultyRounds = 30;

class FaultyLineTest : public BenchTest, public ::testing::WithParamInterface<FaultCase> {};

// About a fifth of all exchanges fail, over 30 rounds: no record may mix sweeps,
// and every published record is stored.
TEST_P(FaultyLineTest, EveryRecordHoldsTheTwelveBlocksOfOneSweep) {
    const FaultCase& faults = GetParam();
    start_sim("line0", {"--pace", "off", "--address", "1", "--seed", "99", "--timeouts",
                        std::to_string(faults.timeouts), "--exceptions",
                        std::to_string(faults.exceptions), "--bad-crc",
                        std::to_string(faults.bad_crc)});
    // The unpaced simulator answers within a millisecond: a 100 ms response timeout
    // (the adapted wait is about 28 ms here) and the short settle of a fast line keep
    // the lost answers within seconds, and a busy machine's delays of a
    // pseudo-terminal's bytes (a 10 ms one drew 40-64 timeouts in 15 runs at once)
    // apart from the injected ones.
    Json::Value line = line_json("bench", path("line0"), 100);
    line["baud"] = 115200;
    write_text(path("site.json"), site_json({line}, {unit_json("bench", 1, 1001, 1, 2)}));
    ASSERT_EQ(run_agent({"--config", path("site.json"), "--rounds", std::to_string(kFaultyRounds),
                         "--publish", path("published.jsonl"), "--history", path("history.db")},
                        seconds(60)),
              0)
        << agent_log().substr(0, 4000);

    const auto published = read_published(path("published.jsonl"));
    ASSERT_EQ(published.size(), kFaultyRounds);
    expect_whole_sweeps(published, 99, 1);
    expect_history_equals_published(read_history(path("history.db")), published);

    const auto summary = find_summary(agent_log(), 1001);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->rounds, kFaultyRounds);
    // Injected faults are seen as what they are.
    const std::string said = agent_log().substr(agent_log().rfind("unit 1001: "));
    EXPECT_EQ(summary->timeout > 20, faults.timeouts > 0) << said;
    EXPECT_EQ(summary->exception > 20, faults.exceptions > 0) << said;
    EXPECT_EQ(summary->crc > 20, faults.bad_crc > 0) << said;
    EXPECT_EQ(summary->port_lost, 0u);
    EXPECT_EQ(summary->other, 0u);
    EXPECT_GT(static_cast<double>(summary->failed) / summary->exchanges, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultyLineTest,
                         ::testing::Values(FaultCase{"timeouts", 0.2, 0, 0},
                                           FaultCase{"exceptions", 0, 0.2, 0},
                                           FaultCase{"bad_crc", 0, 0, 0.2},
                                           FaultCase{"mixed", 0.07, 0.07, 0.07}),
                         [](const auto& info) { return std::string(info.param.name); });

// The wait adapts to the prompt simulator: the floor, 94 ms of wire time at 9600 Bd
// plus 20 ms. An answer 150 ms late comes after that wait, still within the
// configured 300 ms: it must be dropped while the line settles, never taken for
// the retry or the next read.
TEST_F(PollingTest, AnAnswerJustAfterTheAdaptedWaitIsNeverTakenForTheNextRead) {
    start_sim("line0", {"--address", "1", "--seed", "31", "--late", "0.1", "--late-ms", "150"});
    write_text(path("site.json"), site_json({line_json("bench", path("line0"), 300)},
                                            {unit_json("bench", 1, 1001)}));
    ASSERT_EQ(run_agent({"--config", path("site.json"), "--rounds", "20", "--publish",
                         path("published.jsonl"), "--history", path("history.db")}),
              0)
        << agent_log();
    const auto published = read_published(path("published.jsonl"));
    ASSERT_EQ(published.size(), 20u);
    expect_whole_sweeps(published, 31, 1);
    expect_history_equals_published(read_history(path("history.db")), published);
    const auto summary = find_summary(agent_log(), 1001);
    ASSERT_TRUE(summary);
    EXPECT_GT(summary->timeout, 3u) << "late answers came after the adapted wait";
    EXPECT_EQ(summary->failed, summary->timeout);
}

// A row is committed before the poll goes on: killed at any moment, the agent
// leaves every published record stored but at most the one being stored.
TEST_F(PollingTest, AKilledAgentLosesNoCommittedRow) {
    start_sim("line0", {"--address", "1", "--seed", "4"});
    write_text(path("site.json"), site_json({line_json("bench", path("line0"))},
                                            {unit_json("bench", 1, 1001)}));
    ChildProcess& agent = start_agent({"--config", path("site.json"), "--publish",
                                       path("published.jsonl"), "--history", path("history.db")});
    ASSERT_TRUE(eventually(seconds(30), [&] {
        return read_published(path("published.jsonl")).size() >= 20;
    })) << agent_log();
    agent.send(SIGKILL);
    ASSERT_EQ(agent.wait_for(seconds(10)), 128 + SIGKILL);

    const auto published = read_published(path("published.jsonl"));
    auto history = read_history(path("history.db"));
    ASSERT_GE(history.size() + 1, published.size());
    ASSERT_LE(history.size(), published.size());
    expect_history_equals_published(
        history, std::vector<Record>(published.begin(), published.begin() + history.size()));
    expect_whole_sweeps(history, 4, 1);
}

// The next start on a killed agent's files, with the publish file's end as a
// power cut leaves it (its last lines lost, a block of NULs where they were): the
// publish file gets back every stored record, in order, before the restored
// rounds, every line whole, and the agent goes on.
TEST_F(PollingTest, TheStartAfterAKillRepairsThePublishFileAndGoesOn) {
    start_sim("line0", {"--address", "1", "--address", "2", "--seed", "6", "--pace", "off"});
    write_text(path("site.json"),
               site_json({line_json("bench", path("line0"))},
                         {unit_json("bench", 1, 1001), unit_json("bench", 2, 1002)}));
    const std::vector<std::string> files = {"--config", path("site.json"), "--publish",
                                            path("published.jsonl"), "--history", path("history.db")};
    ChildProcess& agent = start_agent(files, "killed");
    ASSERT_TRUE(eventually(seconds(30), [&] {
        return read_published(path("published.jsonl")).size() >= 20;
    })) << agent_log("killed");
    agent.send(SIGKILL);
    ASSERT_EQ(agent.wait_for(seconds(10)), 128 + SIGKILL);
    const auto stored = read_history(path("history.db"));
    std::string text = read_text(path("published.jsonl"));
    std::size_t end = text.size();
    for (int i = 0; i < 4; ++i) end = text.rfind('\n', end - 1); // the last three lines go
    write_text(path("published.jsonl"), text.substr(0, end + 1) + std::string(3000, '\0'));

    std::vector<std::string> again = files;
    again.insert(again.end(), {"--rounds", "2"});
    ASSERT_EQ(run_agent(again, seconds(60), "next"), 0) << agent_log("next");
    EXPECT_NE(agent_log("next").find("site-agent: publish file " + path("published.jsonl") +
                                     ": cut 3000 bytes of a damaged end, appended "),
              std::string::npos)
        << agent_log("next");
    text = read_text(path("published.jsonl"));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\0'), std::string::npos);
    const auto published = read_published(path("published.jsonl"));
    for (const std::uint32_t data_id : {1001u, 1002u}) {
        const auto lines = of_unit(published, data_id);
        const auto rows = of_unit(stored, data_id);
        const auto restored = std::find_if(lines.begin(), lines.end(),
                                           [](const Record& r) { return r.restored; });
        ASSERT_NE(restored, lines.end()) << "unit " << data_id;
        // What the killed run stored, and nothing else, comes before the restore.
        ASSERT_EQ(static_cast<std::size_t>(restored - lines.begin()), rows.size()) << "unit " << data_id;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(lines[i].bytes, rows[i].bytes) << "unit " << data_id << " record " << i;
        }
        EXPECT_EQ(lines.end() - restored, 3) << "the restored round and two polled ones";
    }
}

TEST_F(PollingTest, RestartRestoresEachUnitAndPublishesTheRestoredRecordFirst) {
    start_sim("line0", {"--address", "1", "--address", "2", "--seed", "5"});
    write_text(path("site.json"),
               site_json({line_json("bench", path("line0"))},
                         {unit_json("bench", 1, 1001), unit_json("bench", 2, 1002)}));
    ASSERT_EQ(run_agent({"--config", path("site.json"), "--rounds", "3", "--history",
                         path("history.db"), "--publish", path("first.jsonl")},
                        seconds(60), "first"),
              0)
        << agent_log("first");
    const auto stored = read_history(path("history.db"));
    ASSERT_EQ(stored.size(), 6u);

    ASSERT_EQ(run_agent({"--config", path("site.json"), "--rounds", "2", "--history",
                         path("history.db"), "--publish", path("second.jsonl")},
                        seconds(60), "second"),
              0)
        << agent_log("second");
    const auto published = read_published(path("second.jsonl"));
    ASSERT_EQ(published.size(), 6u); // one restored and two polled rounds per unit
    const std::uint32_t ids[] = {1001, 1002};
    for (std::size_t i = 0; i < 2; ++i) {
        const Record newest = of_unit(stored, ids[i]).back();
        // Restores run before any poll, in the configuration's order.
        EXPECT_EQ(published[i].data_id, ids[i]);
        EXPECT_EQ(without_time(published[i]), without_time(newest)) << "unit " << ids[i];
        EXPECT_TRUE(published[i].restored) << "unit " << ids[i];
        EXPECT_FALSE(published[i + 2].restored) << "unit " << ids[i];
        EXPECT_NE(agent_log("second").find("unit " + std::to_string(ids[i]) +
                                           ": restored from history row"),
                  std::string::npos);
    }
    // A restore is a round of its own: published and stored again.
    const auto history = read_history(path("history.db"));
    ASSERT_EQ(history.size(), 12u);
    for (int address : {1, 2}) {
        std::vector<Record> polled;
        for (const Record& record : of_unit(published, 1000u + address)) {
            if (!record.restored) polled.push_back(record);
        }
        expect_whole_sweeps(polled, 5, address);
    }
    expect_history_equals_published(std::vector<Record>(history.begin() + 6, history.end()),
                                    published);
    const auto summary = find_summary(agent_log("second"), 1001);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->rounds, 2u); // --rounds counts polled rounds only
}

TEST_F(PollingTest, TwoUnitsShareOneLineWhileASecondLineRunsOnItsOwn) {
    start_sim("line-a", {"--address", "1", "--address", "2", "--seed", "21"});
    start_sim("line-b", {"--address", "7", "--seed", "22"});
    write_text(path("site.json"),
               site_json({line_json("a", path("line-a")), line_json("b", path("line-b"))},
                         {unit_json("a", 1, 1001), unit_json("a", 2, 1002),
                          unit_json("b", 7, 2001)}));
    ASSERT_EQ(run_agent({"--config", path("site.json"), "--rounds", "4", "--publish",
                         path("published.jsonl"), "--history", path("history.db")}),
              0)
        << agent_log();
    const auto published = read_published(path("published.jsonl"));
    ASSERT_EQ(published.size(), 12u);
    expect_history_equals_published(read_history(path("history.db")), published);
    const struct {
        std::uint32_t data_id;
        std::uint32_t seed;
        int address;
    } units[] = {{1001, 21, 1}, {1002, 21, 2}, {2001, 22, 7}};
    for (const auto& unit : units) {
        const auto records = of_unit(published, unit.data_id);
        ASSERT_EQ(records.size(), 4u) << "unit " << unit.data_id;
        expect_whole_sweeps(records, unit.seed, unit.address);
        for (const Record& record : records) EXPECT_EQ(record_id(record), unit.data_id);
    }
}

TEST_F(PollingTest, ADeadUnitIsBackedOffWhileTheOtherUnitOfItsLineKeepsItsRounds) {
    start_sim("line0", {"--address", "1", "--seed", "8"}); // nobody answers at address 3
    write_text(path("site.json"),
               site_json({line_json("bench", path("line0"), 50)},
                         {unit_json("bench", 1, 1001, 20, 200), unit_json("bench", 3, 1003, 20, 200)}));
    ChildProcess& agent = start_agent({"--config", path("site.json"), "--publish",
                                       path("published.jsonl"), "--history", path("history.db")});
    EXPECT_TRUE(eventually(seconds(30), [&] {
        return read_published(path("published.jsonl")).size() >= 10;
    })) << agent_log();
    EXPECT_EQ(agent.stop(), 0) << "SIGTERM is a clean stop";

    const auto published = read_published(path("published.jsonl"));
    EXPECT_TRUE(of_unit(published, 1003).empty());
    expect_whole_sweeps(of_unit(published, 1001), 8, 1);
    expect_history_equals_published(read_history(path("history.db")), published);
    const std::string log = agent_log();
    EXPECT_NE(log.find("unit 1003: read of 35 registers at 0x0100 failed: timeout"),
              std::string::npos);
    EXPECT_TRUE(std::regex_search(
        log, std::regex(R"(unit 1003: backing off after 1 failed poll; poll interval 20 ms -> 40 ms \(cap 200 ms\))")))
        << log;
    EXPECT_NE(log.find("poll interval 160 ms -> 200 ms"), std::string::npos);
    const auto dead = find_summary(log, 1003);
    ASSERT_TRUE(dead) << log;
    EXPECT_EQ(dead->rounds, 0u);
    EXPECT_EQ(dead->timeout, dead->exchanges);
    const auto alive = find_summary(log, 1001);
    ASSERT_TRUE(alive) << log;
    EXPECT_GE(alive->rounds, 10u);
}

TEST_F(PollingTest, ALostPortIsReopenedAndTheUnitRecoversByItself) {
    start_sim("line0", {"--address", "1", "--seed", "1"});
    write_text(path("site.json"), site_json({line_json("bench", path("line0"), 50)},
                                            {unit_json("bench", 1, 1001, 20, 100)}));
    ChildProcess& agent = start_agent({"--config", path("site.json"), "--publish",
                                       path("published.jsonl")});
    ASSERT_TRUE(eventually(seconds(30), [&] {
        return read_published(path("published.jsonl")).size() >= 3;
    })) << agent_log();

    // Like pulling the adapter: the far end of the pty goes away, and its link.
    ASSERT_EQ(children_.front()->stop(), 0);
    // Backed off once a poll has found no port, so that the unit answers again below.
    ASSERT_TRUE(eventually(seconds(30), [&] {
        return agent_log().find("failed: port lost") != std::string::npos &&
               agent_log().find("unit 1001: backing off") != std::string::npos;
    })) << agent_log();
    const std::size_t before = read_published(path("published.jsonl")).size();

    start_sim("line0", {"--address", "1", "--seed", "2"});
    EXPECT_TRUE(eventually(seconds(30), [&] {
        return read_published(path("published.jsonl")).size() >= before + 3;
    })) << agent_log();
    EXPECT_EQ(agent.stop(), 0);

    const auto published = read_published(path("published.jsonl"));
    // Sweeps of the first simulator, then of the second (which counts afresh), never a mix.
    expect_whole_sweeps({published.begin(), published.begin() + before}, 1, 1);
    expect_whole_sweeps({published.begin() + before, published.end()}, 2, 1);
    const std::string log = agent_log();
    EXPECT_NE(log.find("line bench: port " + path("line0") + " lost"), std::string::npos) << log;
    EXPECT_NE(log.find("line bench: port " + path("line0") + " reopened"), std::string::npos);
    EXPECT_NE(log.find("unit 1001: answering again after"), std::string::npos);
    const auto summary = find_summary(log, 1001);
    ASSERT_TRUE(summary) << log;
    EXPECT_GT(summary->port_lost, 0u);
}

} // namespace
} // namespace bench
