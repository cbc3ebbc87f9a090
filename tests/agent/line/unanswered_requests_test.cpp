// Which request a frame answers when answers name none: the line's bookkeeping of
// each unit's unanswered requests, and its reading of raw frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "line/rtu_frame.h"
#include "line/unanswered_requests.h"

namespace site {
namespace {

using Request = UnansweredRequests::Request;

// Reads of these lengths, oldest first; proofs where `proving` says so.
UnansweredRequests with_counts(const std::vector<int>& counts, bool proving = false) {
    UnansweredRequests requests;
    int start = 0x0100;
    for (int count : counts) requests.add({start += 0x100, count, {}, requests.empty(), proving});
    return requests;
}

TEST(UnansweredRequestsTest, AnAnswerIsTheOldestOfItsLengthAndEndsEverythingBeforeIt) {
    const struct {
        const char* name;
        std::vector<int> counts; // oldest first
        int answer;              // registers in the answer
        int answered_start;      // 0: answers nothing of ours
        std::size_t left;
    } cases[] = {
        {"the only request", {35}, 35, 0x0200, 0},
        {"a late answer before the newest read", {35, 1, 35}, 35, 0x0200, 2},
        {"a short read's answer ends the reads before it", {35, 35, 1}, 1, 0x0400, 0},
        {"a dropped short read, then the read's answer", {1, 35}, 35, 0x0300, 0},
        {"a length nobody asked for", {35, 1}, 2, 0, 2},
    };
    for (const auto& c : cases) {
        UnansweredRequests requests = with_counts(c.counts);
        const auto answered = requests.answered(c.answer);
        EXPECT_EQ(answered ? answered->start : 0, c.answered_start) << c.name;
        EXPECT_EQ(requests.size(), c.left) << c.name;
    }
}

TEST(UnansweredRequestsTest, AProvingReadHasALengthNoUnansweredRequestHas) {
    EXPECT_EQ(with_counts({35}).proving_count(35), 1);
    EXPECT_EQ(with_counts({35, 1, 2}, true).proving_count(35), 3);
    EXPECT_EQ(with_counts({1}).proving_count(1), 2) << "a read of one register";
    // A length the line reads the unit with is what a process before may have left
    // owing, answered or not.
    UnansweredRequests reads = with_counts({35, 1, 2});
    for (const int count : {35, 1, 2}) reads.answered(count);
    EXPECT_EQ(reads.proving_count(35), 3);
    EXPECT_EQ(with_counts({1, 2}).proving_count(1), 3) << "past the block when no shorter one will do";
    UnansweredRequests due;
    due.reading(2); // a read whose own proof failed: it never went out
    EXPECT_EQ(due.proving_count(1), 3);
    // Every shorter length in use by proofs: the one whose oldest request is newest
    // clears most.
    std::vector<int> counts;
    for (int count = 34; count >= 1; --count) counts.push_back(count);
    UnansweredRequests proofs = with_counts(counts, true);
    proofs.add({0, 35, {}, false});
    EXPECT_EQ(proofs.proving_count(35), 1);
}

TEST(UnansweredRequestsTest, AProofIsNeverOfASuspectLength) {
    // A read of one register whose only shorter-than-the-block proof, 2, is suspect:
    // the proof reads past the block.
    UnansweredRequests one;
    one.add({0x0121, 2, {}, false, true});
    ASSERT_TRUE(one.answered(2));
    one.add({0x0122, 1, {}, false});
    EXPECT_EQ(one.proving_count(1), 3);

    // Every length suspect but the block's: there is no proof to make.
    UnansweredRequests none;
    for (int count = 1; count <= UnansweredRequests::kMaxCount; count += 50) {
        const int last = std::min(count + 49, UnansweredRequests::kMaxCount);
        for (int n = count; n <= last; ++n) none.add({0, n, {}, false, true});
        none.forget();
        none.answered(last); // while unknown: every one taken off stays suspect
    }
    EXPECT_EQ(none.proving_count(35), 0);
    EXPECT_TRUE(none.holds(35));
}

// A list made known by two proving reads' answers, as the line has it after its
// first proofs since the open.
UnansweredRequests proved() {
    UnansweredRequests requests;
    requests.add({0x0122, 1, {}, false, true});
    EXPECT_TRUE(requests.answered(1));
    EXPECT_FALSE(requests.known()) << "the answer may be an owed proof's of the process before";
    requests.add({0x0121, 2, {}, false, true});
    EXPECT_TRUE(requests.answered(2));
    EXPECT_TRUE(requests.known());
    return requests;
}

TEST(UnansweredRequestsTest, KeepsTheNewestRequestsOnlyAndIsUnknownPastThem) {
    UnansweredRequests requests = proved();
    ASSERT_TRUE(requests.known());
    for (std::size_t i = 0; i < UnansweredRequests::kCapacity + 5; ++i) {
        requests.add({static_cast<int>(i), i < 5 ? 7 : 35, {}, false});
    }
    EXPECT_EQ(requests.size(), UnansweredRequests::kCapacity);
    EXPECT_EQ(requests.oldest_of(7), nullptr) << "the oldest went first";
    EXPECT_FALSE(requests.known());
    EXPECT_TRUE(requests.holds(7)) << "a dropped request may still be answered";
    EXPECT_NE(requests.proving_count(35), 7) << "its length proves nothing";
    EXPECT_EQ(requests.newest().start, static_cast<int>(UnansweredRequests::kCapacity + 4));
    EXPECT_TRUE(requests.take_overflow_notice());
    requests.add({0, 35, {}, false});
    EXPECT_FALSE(requests.take_overflow_notice()) << "said once";
}

// The list's state through the events that lose and find track; each case starts
// from a list that the first proofs since the open made known, with one read
// unanswered.
TEST(UnansweredRequestsTest, UnknownUntilAProvingReadIsAnswered) {
    // The first proofs (of 1 and 2) left their lengths suspect: a proof of 3 comes next.
    enum Step {
        Reopen, Forget, Send35, SendProof1, SendProof3, SendProof4,
        Answer1, Answer3, Answer4, Answer35, Answer7, Exception
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        bool known;      // afterwards
        bool holds35;    // a read of 35 needs a proof first
        int proving;     // the proof a read of 35 would use: no suspect length
    } cases[] = {
        {"known: the read's own answer", {Send35, Answer35}, true, false, 3},
        {"a reopen", {Reopen}, false, true, 3},
        // The process before may have left a proof of 3 and a read owed: this
        // answer may be that proof's, and the read's may come next.
        {"a reopen, one proof answered", {Reopen, SendProof3, Answer3}, false, true, 4},
        {"a reopen, two proofs answered", {Reopen, SendProof3, Answer3, SendProof4, Answer4}, true, false, 5},
        {"a reopen, the owed proof and read of the process before answered first",
         {Reopen, SendProof3, Answer3, SendProof4, Answer35, Answer3, Answer4}, true, false, 5},
        {"a reopen, an older read answered first", {Reopen, SendProof3, Answer35}, false, true, 4},
        {"an answer nothing asked for", {Answer7}, false, true, 3},
        // Lost track within this process: every request since the open is in the list.
        {"lost track, found by a proof", {Answer7, SendProof3, Answer3}, true, false, 4},
        {"the proof's own answer after an older one answered it",
         {Forget, SendProof3, Answer3, Answer3}, false, true, 4},
        {"a proof while known clears what was suspect",
         {Forget, SendProof3, Answer3, SendProof4, Answer4}, true, false, 1},
        {"the proof that found track stays suspect", {Forget, SendProof3, Answer3, Send35}, true,
         true, 4},
        // The unit owed a proof of 3 from before: its answer ends the spell, and the
        // proof of 3 sent first and unanswered may still be answered.
        {"a proof's answer while unknown leaves what it took off suspect",
         {Forget, SendProof3, SendProof4, Answer4, Answer3}, false, true, 5},
        {"a proof of a suspect length proves nothing", {Forget, SendProof1, Answer1}, false, true, 3},
        {"an answer of a suspect length while known is no proof",
         {Forget, SendProof3, Answer3, SendProof1, Answer1}, true, false, 4},
        {"an exception while unknown may be an unseen request's",
         {Forget, SendProof3, Exception}, false, true, 4},
        {"an exception while known and nothing suspect is the request's",
         {Forget, SendProof3, Answer3, SendProof4, Answer4, Send35, Exception}, true, false, 1},
        {"an exception while something is suspect may be that one's",
         {Forget, SendProof3, Answer3, Send35, Exception}, true, true, 4},
    };
    for (const auto& c : cases) {
        UnansweredRequests requests = proved();
        requests.add({0x0100, 35, {}, requests.settled()});
        requests.answered(35);
        ASSERT_TRUE(requests.settled()) << c.name;
        for (const Step step : c.steps) {
            switch (step) {
            case Reopen: requests.opened(); break;
            case Forget: requests.forget(); break;
            case Send35: requests.add({0x0100, 35, {}, requests.settled()}); break;
            case SendProof1: requests.add({0x0122, 1, {}, false, true}); break;
            case SendProof3: requests.add({0x0120, 3, {}, false, true}); break;
            case SendProof4: requests.add({0x011F, 4, {}, false, true}); break;
            case Answer1: requests.answered(1); break;
            case Answer3: requests.answered(3); break;
            case Answer4: requests.answered(4); break;
            case Exception: EXPECT_TRUE(requests.excepted()) << c.name; break;
            case Answer35: requests.answered(35); break;
            case Answer7: requests.answered(7); break;
            }
        }
        EXPECT_EQ(requests.known(), c.known) << c.name;
        EXPECT_EQ(requests.holds(35), c.holds35) << c.name;
        EXPECT_EQ(requests.proving_count(35), c.proving) << c.name;
    }
}

std::vector<std::uint8_t> framed(std::vector<std::uint8_t> bytes) {
    const std::uint16_t crc = rtu_crc(bytes.data(), static_cast<int>(bytes.size()));
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return bytes;
}

TEST(RtuFrameTest, ReadsWhoseAnswerAFrameIsAndWhetherItHolds) {
    // A known frame: unit 1 answers two registers 0x1234 0x5678 (CRC low byte first).
    const std::vector<std::uint8_t> known = framed({0x01, 0x03, 0x04, 0x12, 0x34, 0x56, 0x78});
    EXPECT_EQ(rtu_crc(known.data(), static_cast<int>(known.size())), 0) << "the CRC closes it";

    std::vector<std::uint8_t> bad_crc = known;
    bad_crc.back() ^= 0x01;
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int length; // as libmodbus reported it; 0: another unit's, filtered
        bool valid;
        int registers;
        int exception;
    } cases[] = {
        {"a register answer", known, static_cast<int>(known.size()), true, 2, 0},
        {"another unit's, length from its header", framed({0x07, 0x03, 0x02, 0, 9}), 0, true, 1, 0},
        {"an exception", framed({0x01, 0x83, 0x06}), 5, true, -1, 6},
        {"a bad CRC", bad_crc, static_cast<int>(bad_crc.size()), false, -1, 0},
        {"an odd byte count", framed({0x01, 0x03, 0x03, 1, 2, 3}), 8, false, -1, 0},
        {"another function", framed({0x01, 0x04, 0x02, 0, 1}), 7, false, -1, 0},
        {"a length that is not its header's", known, 8, false, -1, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> buffer = c.bytes;
        buffer.resize(260, 0);
        const RtuFrame frame = parse_rtu_frame(buffer.data(), c.length);
        EXPECT_EQ(frame.address, c.bytes[0]) << c.name;
        EXPECT_EQ(frame.valid, c.valid) << c.name;
        EXPECT_EQ(frame.registers, c.registers) << c.name;
        EXPECT_EQ(frame.exception, c.exception) << c.name;
    }
}

} // namespace
} // namespace site
