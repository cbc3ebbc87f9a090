// The agent's compact time, as records carry it.
#include <array>
#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "compact_time.h"

namespace {

using boost::gregorian::date;
using boost::posix_time::ptime;
using boost::posix_time::time_duration;

// Checks get_ttime against a table that pairs each ptime with the seven bytes it must give. The
// bytes are first copied out of the TTime into a std::array, which has an operator==, so one
// EXPECT_EQ compares the whole stamp. The row's name serves as both test suffix and printed
// parameter.
std::array<std::uint8_t, 7> bytes_of(const TTime& t) {
    std::array<std::uint8_t, 7> out;
    std::copy(std::begin(t.bytes), std::end(t.bytes), out.begin());
    return out;
}

struct TimeCase {
    const char* name;
    ptime time;
    std::array<std::uint8_t, 7> want;
};

void PrintTo(const TimeCase& c, std::ostream* out) { *out << c.name; }

class CompactTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(CompactTime, IsYearLittleEndianThenMonthDayHourMinuteSecond) {
    EXPECT_EQ(bytes_of(get_ttime(GetParam().time)), GetParam().want);
}

// The year goes low byte first: 2026 is 0x07EA, hence 0xEA, 0x07. The fraction row expects second
// 1 for 1.999999 s, so the fraction is cut off and not rounded. The last two rows hold special
// values without calendar fields, for which seven zero bytes are expected.
INSTANTIATE_TEST_SUITE_P(
    Times, CompactTime,
    ::testing::Values(
        TimeCase{"afternoon", ptime(date(2026, 12, 18), time_duration(13, 5, 9)),
                 {0xEA, 0x07, 12, 18, 13, 5, 9}},
        TimeCase{"leap_day_last_second", ptime(date(2024, 2, 29), time_duration(23, 59, 59)),
                 {0xE8, 0x07, 2, 29, 23, 59, 59}},
        TimeCase{"epoch", ptime(date(1970, 1, 1)), {0xB2, 0x07, 1, 1, 0, 0, 0}},
        TimeCase{"fraction_dropped", ptime(date(2000, 1, 1), time_duration(0, 0, 1, 999999)),
                 {0xD0, 0x07, 1, 1, 0, 0, 1}},
        TimeCase{"not_a_date_time", ptime(), {0, 0, 0, 0, 0, 0, 0}},
        TimeCase{"infinity", ptime(boost::posix_time::pos_infin), {0, 0, 0, 0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
