// Record grids and CSV rows of `site-agent show`, and the log's time stamps, on
// records and times made in the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <vector>

#include "base/local_time_text.h"
#include "commands/record_table.h"

namespace site {
namespace {

// Checks the text made from stored records, as a grid and as CSV, and the local time stamps with
// milliseconds. The record tests start from record_row, whose registers hold their own addresses,
// so a misplaced value is visible in the expected text; they then damage or change the copy and
// format it again. The 851 bytes are 4 at the front, 12 blocks of 70 and 7 of round time. The time
// stamp test changes the time zone of the whole process and puts it back.
constexpr std::size_t kRecordBytes = 851;

// A record whose register at `address` holds `address` + `offset`, high byte first.
HistoryRow record_row(long long seq, unsigned offset) {
    HistoryRow row;
    row.seq = seq;
    row.data_id = 1001;
    row.type = 5314;
    row.time = "2026-12-18T19:04:05+01:00";
    row.record.assign(kRecordBytes, 0);
    row.record[0] = 0xE9; // 1001, little-endian
    row.record[1] = 0x03;
    for (int block = 1; block <= 12; ++block) {
        for (int i = 0; i < 35; ++i) {
            const unsigned value = static_cast<unsigned>((block << 8) + i) + offset;
            // Two bytes per register and 70 per block: block 12, i 34 lands at 4 + 770 + 68 = 842,
            // so the registers end just before the round time at 844.
            const std::size_t at = 4 + 70 * (block - 1) + 2 * i;
            row.record[at] = static_cast<std::uint8_t>(value >> 8);
            row.record[at + 1] = static_cast<std::uint8_t>(value & 0xFF);
        }
    }
    // The year is low byte first (0x07EA is 2026), unlike the registers.
    const std::uint8_t round_time[] = {0xEA, 0x07, 12, 18, 19, 4, 5}; // 2026-12-18T19:04:05
    std::copy(std::begin(round_time), std::end(round_time), row.record.begin() + 844);
    return row;
}

// getline drops the line ends and gives no empty last line after a final newline, so the sizes
// checked below count printed lines only.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

TEST(RecordGridTest, EachBlockIsAHeadingAndRowsOfEightRegistersHighByteFirst) {
    const auto lines = lines_of(format_grid(record_row(7, 0), {}));
    // Two lines for the record, then six per block: a heading and five rows, since 35 registers
    // are four rows of 8 and one of 3. Block 12 thus starts at 2 + 11 * 6 = 68.
    ASSERT_EQ(lines.size(), 2u + 12 * 6);
    EXPECT_EQ(lines[0],
              "row 7: data id 1001, type 5314, 851 bytes, stored 2026-12-18T19:04:05+01:00");
    EXPECT_EQ(lines[1], "  record id 1001, round time 2026-12-18T19:04:05");
    EXPECT_EQ(lines[2], "  block 1 at 0x0100");
    EXPECT_EQ(lines[3], "    0100  0100 0101 0102 0103 0104 0105 0106 0107");
    EXPECT_EQ(lines[6], "    0118  0118 0119 011A 011B 011C 011D 011E 011F");
    EXPECT_EQ(lines[7], "    0120  0120 0121 0122");
    EXPECT_EQ(lines[68], "  block 12 at 0x0C00");
    EXPECT_EQ(lines[73], "    0C20  0C20 0C21 0C22");

    // The first flag selects decimal values, the second the comparison with the previous record.
    const auto decimal = lines_of(format_grid(record_row(7, 0), {true, false}));
    EXPECT_EQ(decimal[3], "    0100    256   257   258   259   260   261   262   263");
}

TEST(RecordGridTest, ChangesAreMarkedAndCountedAgainstThePreviousRecord) {
    HistoryRow row = record_row(9, 0);
    row.previous_seq = 8;
    row.previous = row.record;
    row.previous[4 + 1] ^= 1;           // 0x0100
    row.previous[4 + 2 * 34] ^= 0x80;   // 0x0122, high byte
    row.previous[4 + 70 * 11 + 6] ^= 1; // 0x0C03
    const auto lines = lines_of(format_grid(row, {false, true}));
    // The comparison adds a third line at the top, which moves each block down by one.
    ASSERT_EQ(lines.size(), 3u + 12 * 6);
    EXPECT_EQ(lines[2], "  * differs from row 8, the unit's previous one");
    EXPECT_EQ(lines[3], "  block 1 at 0x0100: 2 of 35 changed");
    EXPECT_EQ(lines[4], "    0100  0100* 0101  0102  0103  0104  0105  0106  0107");
    EXPECT_EQ(lines[8], "    0120  0120  0121  0122*");
    EXPECT_EQ(lines[9], "  block 2 at 0x0200: 0 of 35 changed");
    EXPECT_EQ(lines[70], "    0C00  0C00  0C01  0C02  0C03* 0C04  0C05  0C06  0C07");

    // previous_seq is still 8, so the row is named although its bytes cannot be compared.
    row.previous.resize(20);
    EXPECT_EQ(lines_of(format_grid(row, {false, true}))[2],
              "  row 8, the unit's previous one, is no KPX7040_R4 record: nothing compared");

    row.previous_seq = 0;
    row.previous.clear();
    const auto first = lines_of(format_grid(row, {false, true}));
    EXPECT_EQ(first[2], "  no previous record of this unit to compare with");
    EXPECT_EQ(first[3], "  block 1 at 0x0100");
}

TEST(RecordGridTest, ARecordOfAnotherSizeIsNamedNotDecoded) {
    HistoryRow row = record_row(3, 0);
    row.record.resize(20);
    const auto lines = lines_of(format_grid(row, {}));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "row 3: data id 1001, type 5314, 20 bytes, stored 2026-12-18T19:04:05+01:00");
    EXPECT_EQ(lines[1], "  not a KPX7040_R4 record (20 bytes instead of 851)");
    row.record.resize(1);
    EXPECT_EQ(lines_of(format_grid(row, {}))[1], "  not a KPX7040_R4 record (1 byte instead of 851)");
    // 423 columns need 422 commas: two between the first three fields and one before each empty
    // register, which keeps the row in step with the header.
    EXPECT_EQ(csv_row(row), "1001,2026-12-18T19:04:05+01:00,5314" + std::string(420, ',') + "\r\n");
}

TEST(RecordCsvTest, OneColumnPerRegisterNamedByItsAddress) {
    const std::string header = csv_header();
    ASSERT_EQ(header.substr(header.size() - 2), "\r\n");
    std::vector<std::string> columns;
    std::istringstream fields(header.substr(0, header.size() - 2));
    for (std::string field; std::getline(fields, field, ',');) columns.push_back(field);
    ASSERT_EQ(columns.size(), 3u + 420);
    EXPECT_EQ(columns[0], "data_id");
    EXPECT_EQ(columns[1], "time");
    EXPECT_EQ(columns[2], "type");
    EXPECT_EQ(columns[3], "r0100");
    // Column names follow the register addresses, so they jump from r0122 to r0200 between blocks.
    EXPECT_EQ(columns[3 + 34], "r0122");
    EXPECT_EQ(columns[3 + 35], "r0200");
    EXPECT_EQ(columns.back(), "r0C22");

    HistoryRow row = record_row(1, 0);
    const std::string line = csv_row(row);
    EXPECT_EQ(line.rfind("1001,2026-12-18T19:04:05+01:00,5314,256,257,", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 12), ",3105,3106\r\n"); // 0x0C21, 0x0C22
    row.time = "a \"quoted\", odd time";
    // A field with a comma or quotes is wrapped in quotes and its inner quotes are doubled.
    EXPECT_EQ(csv_row(row).rfind("1001,\"a \"\"quoted\"\", odd time\",5314,", 0), 0u);
}

TEST(LocalTimeTextTest, MillisecondsAndTheUtcOffsetOfTheLocalZone) {
    const char* saved = std::getenv("TZ");
    // Copied, because the setenv calls below may invalidate the pointer getenv returned.
    const std::string saved_tz = saved != nullptr ? saved : "";
    const struct {
        const char* zone;  // POSIX zone rules: no time zone database needed
        long long ms;      // since 1970
        const char* text;
    } cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1797620645123, "2026-12-18T20:04:05.123+01:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1784401445007, "2026-07-18T21:04:05.007+02:00"},
        {"NST3:30", 1797620645999, "2026-12-18T15:34:05.999-03:30"},
        {"UTC0", -1, "1969-12-31T23:59:59.999+00:00"},
    };
    // POSIX zone strings count hours west of UTC as positive, so CET-1 gives +01:00 and NST3:30
    // gives -03:30. The -1 ms case needs rounding down to the second before 1970, not towards
    // zero. EXPECT lets the loop finish, so the zone is restored after a mismatch too.
    for (const auto& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        const std::chrono::system_clock::time_point when{std::chrono::milliseconds(c.ms)};
        EXPECT_EQ(iso8601_local_ms(when), c.text) << c.zone;
    }
    // An unset TZ is removed again, not set to empty, since the two can mean different zones.
    if (saved != nullptr) {
        setenv("TZ", saved_tz.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

} // namespace
} // namespace site
