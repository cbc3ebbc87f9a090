// Restoring a device from a cached record.
#include <climits>
#include <cstdint>
#include <limits>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "capture_stdout.h"
#include "kpx_device_fixture.h"
#include "number_case_name.h"
#include "refusal_of.h"

namespace {

using Cache = KpxDeviceTest;

// Restores a device from a stored record and checks that it goes through the same finish as a
// polled round: stamped anew, published, reset and written to history. cached_record() builds the
// input with zero bytes scattered through the data and an old time in the last seven bytes, so
// that code treating it as C text or keeping the old stamp is noticed. Loads with any other length
// must return false and leave the device as it was.
std::string cached_record() {
    std::string bytes(sizeof(kpx7040_r4_Data_t), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i % 5 == 0 ? 0 : i * 13); // zero bytes inside
    bytes[0] = 0x2A; // id 42
    // An old round time: 2001-02-03 04:05:06.
    const unsigned char old_time[7] = {0xD1, 0x07, 2, 3, 4, 5, 6};
    bytes.replace(844, 7, reinterpret_cast<const char*>(old_time), 7);
    return bytes;
}

class CacheRefused : public KpxDeviceTest, public ::testing::WithParamInterface<int> {};

TEST_P(CacheRefused, WrongLengthChangesNothing) {
    // The eight extra bytes keep the 852 case inside the buffer, should the code read before it
    // checks the length.
    const std::string bytes = cached_record() + std::string(8, 'x');
    const auto update_before = device_->last_update_;
    bool result = true;
    const std::string printed = capture_stdout([&] {
        result = device_->LoadFromCache(reinterpret_cast<const unsigned char*>(bytes.data()),
                                        GetParam());
    });
    EXPECT_FALSE(result);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(record(), RecordBytes{});
    EXPECT_FALSE(device_->data_ready_);
    EXPECT_EQ(device_->last_update_, update_before);
    EXPECT_TRUE(agent_.events.empty());
}

// 850 and 852 sit on either side of the right length, 851. The negative rows guard the signed
// parameter: -851 would pass if the sign were dropped, and INT_MIN has no positive counterpart in
// an int.
INSTANTIATE_TEST_SUITE_P(Lengths, CacheRefused, ::testing::Values(850, 852, 0, -1, -851, INT_MIN),
                         number_case_name);

TEST_F(Cache, ExactRecordIsRestoredRestampedPublishedAndStored) {
    const std::string bytes = cached_record();
    bool result = false;
    const std::string printed = capture_stdout([&] {
        result = device_->LoadFromCache(reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    });
    EXPECT_TRUE(result);
    EXPECT_EQ(printed, "rvSize is 0\n");
    ASSERT_EQ(agent_.published.size(), 1u);
    const RecordedPublish& sent = agent_.published[0];
    EXPECT_EQ(sent.type, 5314);
    EXPECT_EQ(sent.length, 851u);
    EXPECT_FALSE(sent.urgent);
    // The time starts at 844, which is the 4-byte id plus 12 blocks of 70 bytes; everything before
    // it must come through unchanged.
    EXPECT_EQ(std::string(sent.bytes.begin(), sent.bytes.begin() + 844), bytes.substr(0, 844))
        << "id and data come from the cache";
    // The stamp is rebuilt from last_update_ and not from the current clock, so a tick during the
    // test does no harm.
    const TTime stamp = get_ttime(device_->last_update_);
    EXPECT_EQ(0, std::memcmp(sent.bytes.data() + 844, stamp.bytes, 7)) << "restamped";
    ASSERT_EQ(agent_.stored.size(), 1u);
    EXPECT_EQ(agent_.stored[0].length, 851u);
    EXPECT_TRUE(device_->data_ready_);
    EXPECT_EQ(std::count(agent_.events.begin(), agent_.events.end(), "reset"), 1);

    // A restored record counts as ready and recent, so the refusal moves on from "not ready" to
    // "variable not supported".
    EXPECT_EQ(refusal_of(*device_), "不支持变量");
}

TEST_F(Cache, StringFormUsesTheFullSizeWithZeroBytes) {
    EXPECT_TRUE(capture_stdout([&] { EXPECT_TRUE(device_->LoadFromCache(cached_record())); })
                    .find("rvSize") != std::string::npos);
    EXPECT_EQ(agent_.published.size(), 1u);

    std::string short_copy = cached_record();
    short_copy.pop_back();
    EXPECT_FALSE(device_->LoadFromCache(short_copy));
    EXPECT_EQ(agent_.published.size(), 1u);
}

// A size past INT_MAX must not wrap into 851.
TEST_F(Cache, StringLongerThanAnIntCanHoldIsRefused) {
    if (sizeof(std::size_t) <= sizeof(int)) GTEST_SKIP() << "no such string on this target";
    // With a 32-bit int this is 4294967296 + 851 = 4294968147, whose low 32 bits are exactly 851.
    // A length check made after narrowing to int would accept it.
    const std::size_t wraps_to_851 =
        (static_cast<std::size_t>(std::numeric_limits<unsigned int>::max()) + 1) + 851;
    std::string huge;
    try {
        huge.resize(wraps_to_851);
    } catch (const std::bad_alloc&) {
        // The string needs over 4 GiB, so a machine that cannot provide it skips the test instead
        // of failing.
        GTEST_SKIP() << "cannot allocate " << wraps_to_851 << " bytes here";
    }
    EXPECT_FALSE(device_->LoadFromCache(huge));
    EXPECT_TRUE(agent_.published.empty());
    EXPECT_FALSE(device_->data_ready_);
}

} // namespace
