// Completing a round: stamp, publish, reset, checks, history.
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <gtest/gtest.h>

#include "capture_stdout.h"
#include "kpx_device_fixture.h"

namespace {

using boost::posix_time::second_clock;
using Round = KpxDeviceTest;

// Drives whole rounds through run_sweep and checks what completing the twelfth block sets off: the
// record is stamped, published, reset, checked against thresholds and rules, then stored in
// history. The RecordingAgent logs every service call by name, so the order is compared as a list
// of events. Its settable results and throw_at let the tests raise a report or break the round at
// a chosen service. Published and stored bytes are captured at the time of the call, while the
// data pointers show which buffer was passed.
TEST_F(Round, PublishesTheRecordInPlaceThenResetsChecksAndStores) {
    device_->data_id_ = 77;
    device_->InitSetting(Json::Value());
    // InitSetting has logged a "settings" event, which would otherwise stand at the front of the
    // expected list.
    agent_.events.clear();
    const auto before = second_clock::local_time();
    run_sweep(1);
    const auto after = second_clock::local_time();

    const std::vector<std::string> expected = {"refresh", "publish", "reset", "batch", "history"};
    EXPECT_EQ(agent_.events, expected);
    ASSERT_EQ(agent_.published.size(), 1u);
    const RecordedPublish& sent = agent_.published[0];
    EXPECT_EQ(sent.type, 5314);
    EXPECT_EQ(sent.length, 851u);
    EXPECT_FALSE(sent.urgent);
    // Both calls must receive the address of the device's own record, so the data is sent and
    // stored in place.
    EXPECT_EQ(sent.data, reinterpret_cast<const unsigned char*>(&kpx_->record_));
    ASSERT_EQ(agent_.stored.size(), 1u);
    EXPECT_EQ(agent_.stored[0].length, 851u);
    EXPECT_EQ(agent_.stored[0].data, sent.data);
    EXPECT_EQ(agent_.stored[0].bytes, sent.bytes);
    EXPECT_EQ(sent.bytes[0], 77);

    EXPECT_TRUE(device_->data_ready_);
    // The clock has whole-second resolution, so all three times may be equal; a strict comparison
    // would fail on a fast run.
    EXPECT_LE(before, device_->last_update_);
    EXPECT_LE(device_->last_update_, after);
    const TTime stamp = get_ttime(device_->last_update_);
    EXPECT_EQ(0, std::memcmp(sent.bytes.data() + 844, stamp.bytes, 7));
    EXPECT_EQ(device_->round_status_, 1);
}

// The count is printed before the list is emptied, so the first round reports 3 and the second 0.
// The batch check still runs when there are no rules.
TEST_F(Round, PrintsThePendingRuleCountAndHandsThemToTheBatchCheck) {
    device_->pending_rules_.resize(3);
    const std::string printed = capture_stdout([&] { run_sweep(1); });
    EXPECT_EQ(printed, "rvSize is 3\n");
    EXPECT_EQ(agent_.batch_sizes, std::vector<std::size_t>{3});
    EXPECT_TRUE(device_->pending_rules_.empty());

    EXPECT_EQ(capture_stdout([&] { run_sweep(2); }), "rvSize is 0\n");
    EXPECT_EQ(agent_.batch_sizes, (std::vector<std::size_t>{3, 0}));
}

TEST_F(Round, ChecksEveryNameWithAValueAndOrsTheResults) {
    device_->ao_names_ = {"a", "absent", "b", "c"};
    device_->ao_values_ = {{"a", 1.5f}, {"b", 2.5f}, {"c", -3.0f}};
    // Only "a" raises. "b" and "c" come later and stay quiet, so report_pending_ holds only if the
    // results are combined with OR and not overwritten.
    agent_.ao_results = {{"a", true}};
    run_sweep(1);

    const std::vector<std::string> expected = {
        "refresh", "publish",     "reset",   "ao:a",  "threshold:a", "ao:b",
        "threshold:b", "ao:c", "threshold:c", "batch", "history"};
    EXPECT_EQ(agent_.events, expected);
    // Looking up "absent" with operator[] would insert a fourth value; the size shows that the
    // lookup leaves the map alone.
    EXPECT_EQ(device_->ao_values_.size(), 3u) << "a name without a value adds no entry";
    EXPECT_TRUE(device_->report_pending_);
    ASSERT_EQ(agent_.threshold_checks.size(), 3u);
    for (const RecordedThresholdCheck& check : agent_.threshold_checks) {
        EXPECT_EQ(check.extra, "");
        EXPECT_EQ(check.level, 1);
        // The check gets a pointer into ao_values_, which stays valid only as long as that entry
        // is not erased.
        EXPECT_EQ(check.value, &device_->ao_values_.at(check.name)) << "passes the stored value";
    }
}

struct PendingCase {
    const char* name;
    bool ao_raises;
    bool batch_raises;
    bool with_names;
    bool want_pending;
};

void PrintTo(const PendingCase& c, std::ostream* out) { *out << c.name; }

class RoundReportPending : public KpxDeviceTest,
                           public ::testing::WithParamInterface<PendingCase> {};

TEST_P(RoundReportPending, HoldsOnlyThisRoundsResults) {
    const PendingCase& c = GetParam();
    if (c.with_names) {
        device_->ao_names_ = {"x"};
        device_->ao_values_ = {{"x", 1.0f}};
    }
    agent_.ao_results = {{"x", c.ao_raises}};
    agent_.batch_result = c.batch_raises;
    // Starting from true makes the quiet rows meaningful: they pass only if the round clears the
    // old flag before collecting its own results.
    device_->report_pending_ = true; // left over from an earlier round
    run_sweep(1);
    EXPECT_EQ(device_->report_pending_, c.want_pending);
}

// A raise from either the value check or the batch check is enough. The rows without names show
// that the batch result counts even when no value is checked.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoundReportPending,
    ::testing::Values(PendingCase{"all_quiet", false, false, true, false},
                      PendingCase{"value_raises", true, false, true, true},
                      PendingCase{"batch_raises", false, true, true, true},
                      PendingCase{"no_names_batch_quiet", false, false, false, false},
                      PendingCase{"no_names_batch_raises", false, true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Stamps have one-second resolution, so two rounds can carry the same seven bytes. Neither
// publishing nor storing may treat the second as a duplicate.
TEST_F(Round, TwoRoundsInOneSecondBothPublishAndStore) {
    // Retry until both rounds fall in the same wall-clock second.
    for (int attempt = 0; attempt < 5; ++attempt) {
        agent_.published.clear();
        agent_.stored.clear();
        run_sweep(1);
        const auto first = device_->last_update_;
        run_sweep(2);
        // A tick between the sweeps gives different stamps, so the attempt is repeated, with both
        // lists cleared at the top of the loop.
        if (device_->last_update_ != first) continue;
        ASSERT_EQ(agent_.published.size(), 2u);
        ASSERT_EQ(agent_.stored.size(), 2u);
        EXPECT_EQ(0, std::memcmp(agent_.published[0].bytes.data() + 844,
                                 agent_.published[1].bytes.data() + 844, 7));
        return;
    }
    FAIL() << "no two rounds fell within one second";
}

struct FailingService {
    const char* event;
    bool published; // whether the record went out before the failure
};

void PrintTo(const FailingService& c, std::ostream* out) { *out << c.event; }

class RoundServiceFailure : public KpxDeviceTest,
                            public ::testing::WithParamInterface<FailingService> {};

// Eleven blocks are answered first, so the throw can only come from the twelfth, which completes
// the round. The exception has to pass through process_payload to the caller, with data_ready_
// already set.
TEST_P(RoundServiceFailure, EndsTheRoundAndReachesTheCaller) {
    device_->pending_rules_.resize(2);
    agent_.throw_at = GetParam().event;
    device_->RefreshStatus();
    for (int block = 1; block < kKpxBlockCount; ++block) answer(1, static_cast<std::uint8_t>(block));
    EXPECT_THROW(capture_stdout([&] { answer(1, 12); }), std::runtime_error);
    EXPECT_EQ(!agent_.published.empty(), GetParam().published);
    EXPECT_TRUE(agent_.stored.empty());
    EXPECT_TRUE(device_->data_ready_);
    // This also holds when history fails, which comes after the batch check, so the rules are
    // dropped only once the record has been stored.
    EXPECT_EQ(device_->pending_rules_.size(), 2u) << "the rules are kept for the agent";
}

// Publishing comes first, so only its own failure leaves the published list empty; in the other
// rows the record has already gone out when the round breaks off.
INSTANTIATE_TEST_SUITE_P(Services, RoundServiceFailure,
                         ::testing::Values(FailingService{"publish", false},
                                           FailingService{"reset", true},
                                           FailingService{"batch", true},
                                           FailingService{"history", true}),
                         [](const auto& info) { return std::string(info.param.event); });

} // namespace
