// The checker of the virtual controller's records must refuse every way a record
// can come back wrong: a block of another sweep, blocks out of place, another
// unit's record, a short record, no round time, sweeps that do not rise, a
// history that is not the publish file's records.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "record_check.h"
#include "unit_registers.h"

namespace {

// Seed 7, address 1, data id 1001; the tests' expected texts depend on these values.
constexpr vc::Unit kUnit{7, 1, 1001};
constexpr std::size_t kBlockBytes = 2 * unit_sim::kBlockRegisters;

// Blocks count from 1 and follow the 4 id bytes: with 70 bytes each, block 3 starts at 4 + 140 =
// 144.
std::uint8_t* block_of(vc::Record& record, int block) {
    return &record.bytes[4 + kBlockBytes * (block - 1)];
}

// A record as the plug-in makes it from sweep `sweep` of `unit`.
vc::Record record_of(std::uint32_t sweep, const vc::Unit& unit = kUnit) {
    vc::Record record;
    record.data_id = unit.data_id;
    record.type = vc::kRecordType;
    record.bytes.assign(vc::kRecordBytes, 0);
    // The id goes in low byte first: 1001 is 0x03E9, stored as E9 03 00 00.
    for (int i = 0; i < 4; ++i) record.bytes[i] = static_cast<std::uint8_t>(unit.data_id >> (8 * i));
    for (int block = 1; block <= unit_sim::kBlocks; ++block) {
        unit_sim::block_bytes(unit.seed, unit.address, sweep, block, block_of(record, block));
    }
    // The year is low byte first, 0x07EA being 2026. check_record asks only that one of the seven
    // bytes is not zero.
    const std::uint8_t round_time[7] = {0xEA, 0x07, 12, 18, 22, 5, 9}; // 2026-12-18 22:05:09
    std::copy(round_time, round_time + 7, record.bytes.end() - 7);
    return record;
}

// One way to damage a good record, and the text the refusal must contain.
struct RecordCase {
    const char* name;
    std::function<void(vc::Record&)> spoil;
    const char* problem; // part of the refusal
};

// GoogleTest finds this by argument lookup and prints the case's name in a failure instead of the
// struct's raw bytes.
void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name; }

class RecordRefused : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordRefused, NamesWhatIsWrong) {
    vc::Record record = record_of(5);
    GetParam().spoil(record);
    // A value no case uses as a sweep, so that any write by check_record would show.
    std::uint32_t sweep = 99;
    const std::string problem = vc::check_record(record, kUnit, &sweep);
    EXPECT_NE(problem.find(GetParam().problem), std::string::npos) << problem;
    EXPECT_EQ(sweep, 99u) << "a refused record names no sweep";
}

// Each case starts from a sound record of sweep 5 and spoils one thing, so the refusal can come
// from that check alone. For example, turning the first id byte from 0xE9 to 0xEA makes 1001 into
// 1002.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordRefused,
    ::testing::Values(
        RecordCase{"BlockOfTheNextSweep",
                   [](vc::Record& r) {
                       // Block 1 still says sweep 5, so the refusal measures block 5 against sweep
                       // 5 and quotes the 6 it found there.
                       unit_sim::block_bytes(kUnit.seed, kUnit.address, 6, 5, block_of(r, 5));
                   },
                   "block 5 is not sweep 5's (it says sweep 6, block 5"},
        RecordCase{"BlocksSwapped",
                   [](vc::Record& r) {
                       // The blocks touch, so the start of block 4 is both the end of the first
                       // range and the start of the second. Block 3 is checked first and is the
                       // one named.
                       std::swap_ranges(block_of(r, 3), block_of(r, 4), block_of(r, 4));
                   },
                   "block 3 is not sweep 5's (it says sweep 5, block 4"},
        RecordCase{"LastBlockOneByteOff", [](vc::Record& r) { block_of(r, 12)[69] ^= 1; },
                   "block 12 is not sweep 5's"},
        RecordCase{"AnotherAddressesSweep",
                   [](vc::Record& r) {
                       vc::Unit other = kUnit;
                       other.address = 2;
                       const vc::Record theirs = record_of(5, other);
                       // Leaves the 4 id bytes and the 7 time bytes alone, so that only the
                       // registers give the other address away.
                       std::copy(theirs.bytes.begin() + 4, theirs.bytes.end() - 7, r.bytes.begin() + 4);
                   },
                   "block 1 is not sweep 5's"},
        RecordCase{"RecordIdOfAnotherUnit", [](vc::Record& r) { r.bytes[0] = 0xEA; }, "record id 1002"},
        RecordCase{"PublishedUnderAnotherDataId", [](vc::Record& r) { r.data_id = 1002; }, "data id 1002"},
        RecordCase{"AnotherType", [](vc::Record& r) { r.type = 5313; }, "type 5313"},
        RecordCase{"OneByteShort", [](vc::Record& r) { r.bytes.pop_back(); }, "850 bytes"},
        RecordCase{"NoRoundTime",
                   [](vc::Record& r) { std::fill(r.bytes.end() - 7, r.bytes.end(), 0); },
                   "no round time"}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

TEST(RecordCheck, AWholeSweepPassesAndNamesItsSweep) {
    std::uint32_t sweep = 0;
    EXPECT_EQ(vc::check_record(record_of(41), kUnit, &sweep), "");
    EXPECT_EQ(sweep, 41u);
}

std::vector<vc::Record> records_of(const std::vector<std::uint32_t>& sweeps) {
    std::vector<vc::Record> records;
    for (std::uint32_t sweep : sweeps) records.push_back(record_of(sweep));
    return records;
}

bool mentions(const std::vector<std::string>& problems, const std::string& text) {
    for (const std::string& problem : problems) {
        if (problem.find(text) != std::string::npos) return true;
    }
    return false;
}

// Sweeps must rise but may skip: 3 to 7 passes. A null history is not an empty one, it just leaves
// the comparison out.
TEST(RunCheck, RisingSweepsWithTheSameHistoryPass) {
    const std::vector<vc::Record> published = records_of({2, 3, 7});
    EXPECT_TRUE(vc::check_run(published, &published, kUnit, 3).empty());
    EXPECT_TRUE(vc::check_run(published, nullptr, kUnit, 3).empty());
}

// A repeated sweep is refused like a falling one, so the same reading published twice does not
// count as new.
TEST(RunCheck, SweepsThatDoNotRiseAreRefused) {
    EXPECT_TRUE(mentions(vc::check_run(records_of({2, 4, 3}), nullptr, kUnit, 3),
                         "published record 3: sweep 3 after sweep 4"));
    EXPECT_TRUE(mentions(vc::check_run(records_of({2, 2}), nullptr, kUnit, 2),
                         "published record 2: sweep 2 after sweep 2"));
}

TEST(RunCheck, FewerRecordsThanRoundsAreRefused) {
    EXPECT_TRUE(mentions(vc::check_run(records_of({2, 3}), nullptr, kUnit, 3),
                         "2 records published, 3 rounds wanted"));
    EXPECT_TRUE(mentions(vc::check_run({}, nullptr, kUnit, 1), "0 records published"));
}

TEST(RunCheck, ABrokenRecordAmongGoodOnesIsNamed) {
    std::vector<vc::Record> published = records_of({2, 3, 4});
    // Flips one bit of the second record, in byte 424 + 10 = 434.
    block_of(published[1], 7)[10] ^= 0x80;
    const auto problems = vc::check_run(published, nullptr, kUnit, 3);
    // Exactly one problem: the third record's sweep 4 is compared with 2, the last sound sweep.
    // The assertion also guards the index below, since it ends the test if the list is empty.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("published record 2: block 7"), std::string::npos) << problems[0];
}

TEST(RunCheck, AHistoryThatIsNotThePublishedRecordsIsRefused) {
    const std::vector<vc::Record> published = records_of({2, 3, 4});
    // Both rows that are there match, so only the count can give this history away.
    const std::vector<vc::Record> missing_one = records_of({2, 3});
    EXPECT_TRUE(mentions(vc::check_run(published, &missing_one, kUnit, 3),
                         "history holds 2 records, 3 were published"));
    // The count is right here, so the row by row comparison has to find it: rows 2 and 3 are
    // exchanged and both are named, while row 1 still matches.
    const std::vector<vc::Record> out_of_order = records_of({2, 4, 3});
    const auto problems = vc::check_run(published, &out_of_order, kUnit, 3);
    EXPECT_TRUE(mentions(problems, "history row 2 differs"));
    EXPECT_TRUE(mentions(problems, "history row 3 differs"));
    EXPECT_FALSE(mentions(problems, "history row 1 differs"));
}

} // namespace
