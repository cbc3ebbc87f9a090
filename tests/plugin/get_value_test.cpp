// Single-variable queries are always refused, with the reason.
#include <stdexcept>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <gtest/gtest.h>

#include "kpx_device_fixture.h"
#include "refusal_of.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::second_clock;

// Checks which reason a refused query gives, since this model answers none of the queries made
// here with a value. The reasons are tried in order: data not ready, then data too old, then
// variable not supported. The age suite sets data_ready_ and last_update_ by hand to reach the
// later two, and the query suite uses a full sweep to show that index and name make no difference.
struct AgeCase {
    const char* name;
    long age_seconds; // now minus last_update_
    const char* refusal;
};

void PrintTo(const AgeCase& c, std::ostream* out) { *out << c.name; }

class GetValueByAge : public KpxDeviceTest, public ::testing::WithParamInterface<AgeCase> {};

TEST_P(GetValueByAge, RefusesWithTheRightReason) {
    device_->data_ready_ = true;
    // Retry if the clock ticks into a new second between setting the age and asking.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const ptime now = second_clock::local_time();
        device_->last_update_ = now - seconds(GetParam().age_seconds);
        const std::string refusal = refusal_of(*device_, 3, "voltage");
        // The age is worked out from the clock at the time of the query. If a second passes in
        // between, the 60-second row would be judged as 61 and get the other reason, so such an
        // attempt is thrown away.
        if (second_clock::local_time() != now) continue;
        EXPECT_EQ(refusal, GetParam().refusal);
        return;
    }
    FAIL() << "the clock kept ticking";
}

// The limit is inclusive: 60 seconds still counts as fresh and 61 is too old. A last_update_ that
// lies in the future gives a negative age, which also counts as fresh.
INSTANTIATE_TEST_SUITE_P(
    Ages, GetValueByAge,
    ::testing::Values(AgeCase{"just_now", 0, "不支持变量"},
                      AgeCase{"sixty_seconds", 60, "不支持变量"},
                      AgeCase{"sixty_one_seconds", 61, "数据已超时"},
                      AgeCase{"an_hour", 3600, "数据已超时"},
                      AgeCase{"clock_set_back", -120, "不支持变量"}),
    [](const auto& info) { return std::string(info.param.name); });

struct QueryCase {
    unsigned int index;
    const char* name;
};

void PrintTo(const QueryCase& c, std::ostream* out) {
    *out << "index " << c.index << ", name \"" << c.name << "\"";
}

class GetValueQuery : public KpxDeviceTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(GetValueQuery, NoIndexOrNameChangesTheOutcomeOrTheDevice) {
    EXPECT_EQ(refusal_of(*device_, GetParam().index, GetParam().name), "数据未就绪");
    run_sweep(1);
    // The record is taken after the sweep, so the comparison covers real block data and not just
    // zeros.
    const RecordBytes before = record();
    EXPECT_EQ(refusal_of(*device_, GetParam().index, GetParam().name), "不支持变量");
    EXPECT_EQ(record(), before);
    EXPECT_TRUE(device_->data_ready_);
}

// The last row uses the largest 32-bit index and a name equal to the refusal text, so an echoed
// name cannot be mistaken for special handling.
INSTANTIATE_TEST_SUITE_P(Queries, GetValueQuery,
                         ::testing::Values(QueryCase{0, ""}, QueryCase{1, "voltage"},
                                           QueryCase{4294967295u, "不支持变量"}),
                         [](const auto& info) {
                             // The name is no identifier: the case is its index, with a name or not.
                             return "index_" + std::to_string(info.param.index) +
                                    (info.param.name[0] == '\0' ? "_no_name" : "_named");
                         });

} // namespace
