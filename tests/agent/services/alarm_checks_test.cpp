// The checks a device asks for: rules and limits.
#include <gtest/gtest.h>

#include "services/alarm_checks.h"
#include "smd_v_device.h"

namespace site {
namespace {

// Covers single comparisons, limits held per device and batches of rules. rule_fires is a plain
// function tried from a table, where an unknown or empty operator never fires. AlarmChecks
// remembers earlier values, so the order of calls within a test matters.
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

// The fixture is built anew for each test, so no alarm state carries over. "temp" has limit 40 and
// level 3.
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
    // Each step builds on the one before: 41 crosses upwards and reports, 45 is still over and
    // keeps level 3 without a new report, 39 crosses back and reports level 0.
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
    // The rule that fires comes second: 30 < 20 fails, 50 > 40 holds. Each rule's state is then
    // found under its name and path joined by a bar.
    EXPECT_TRUE(checks_.batch_check(device_, {dry, hot}));
    EXPECT_TRUE(checks_.raised("temp|1;2;3;"));
    EXPECT_FALSE(checks_.raised("humidity|1;2;4;"));
    // 30 > 40 no longer holds, so the earlier alarm must not keep the batch raised.
    hot.value = 30.0f;
    EXPECT_FALSE(checks_.batch_check(device_, {dry, hot}));
    EXPECT_FALSE(checks_.batch_check(device_, {}));
}

} // namespace
} // namespace site
