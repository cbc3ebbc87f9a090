// The requests of one unit that the line has sent and not yet seen answered.
//
// A Modbus RTU answer names no request: only its address, function and length tell
// what it answers. A unit answers its requests one at a time, in the order it took
// them, and may drop some; so a valid answer of N registers answers the oldest
// unanswered read of N registers, and every request before that one has been
// answered or dropped. An answer is this read's only when that oldest read is this
// one.
//
// That holds only while the list has seen every request the unit may still answer.
// It has not after the line is opened (another process, or this one before a
// lost port, may have left requests the unit still works off), after more than
// kCapacity requests went unanswered (the oldest left the list), and after an
// answer that matches no request in it (the line has lost track). The list is then
// *unknown*: any answer may be an older request's, so nothing is taken as a read's
// own until a proving read has been answered.
//
// A proving read's length is one that no request the unit may still answer has,
// as far as the line can tell: none in the list, none *suspect* (below), and none
// of the lengths this line reads the unit with, since what a process before left
// owing is its reads of the same blocks, perhaps with a proof among them. Its
// answer, if it is its own, shows that the unit has answered or dropped
// everything before it, and the list is known again, holding what was sent since.
// But while the list was unknown, an unseen request of that length (a proof of
// this process, or of the process before) may have been answered instead: so
// every request an answer takes off an unknown list, the proof with them, may
// still be answered, and their lengths become suspect. So do a request's that
// left a full list, and one's that an exception was taken for while anything was
// suspect (an exception names no request). An answer of a suspect length, or of
// one the list does not hold, is taken for nothing, and the list is unknown again.
// No request is sent with a suspect length until a proof, answered while the list
// is known, has cleared them: a read of one goes after such a proof, and a proof
// never has one.
//
// After an open a process knows nothing of what the one before it left owing,
// and that one proved with the same lengths: its last requests may be a proof
// and a read, the very pair this one starts with. So after an open two proofs
// must be answered, the second of another length (the first's is suspect by
// then), before the list is known: the owed pair's proof answers the first, the
// owed read is then taken for nothing, and the second proof finds the list.
//
// What no list can see: a process stopped while the unit still owed it answers,
// whose last requests were its own first two proofs after an open and a read,
// or reads of lengths this process has not read yet. A graceful stop waits for
// what is owed, and the suspect lengths keep one process from being misled by
// its own earlier proofs.
//
// Kept without allocation.
#pragma once

#include <array>
#include <bitset>
#include <chrono>
#include <cstddef>
#include <optional>

namespace site {

class UnansweredRequests {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kCapacity = 64;
    static constexpr int kMaxCount = 125; // a read's most registers

    struct Request {
        int start = 0;
        int count = 0;
        Clock::time_point sent{};
        bool alone = false;   // sent while the list was known and empty
        bool proving = false; // a proving read: its answer makes the list known
    };

    // A new list is unknown as after an open: the line has seen nothing of the unit.
    void add(const Request& request);
    // An answer of `count` registers has come: the request it answers, which leaves
    // the list with every older one; none when no unanswered read has that length
    // (the frame answers nothing of ours: the list is then unknown). A proving
    // read's answer makes the list known.
    std::optional<Request> answered(int count);
    // The request an answer of `count` registers would answer, without taking it.
    const Request* oldest_of(int count) const;
    // True when an answer of `count` registers could answer another request than
    // the next one sent: always while the list is unknown.
    bool holds(int count) const;
    // An exception came for the only unanswered request (none: false). It is that
    // request's answer; while unseen requests may still be answered, that request
    // may be too, and its length becomes suspect.
    bool excepted();
    // The length of a read at a block of `count` registers whose answer clears the
    // whole list: one no unanswered request has and none suspect, shorter than the
    // block where one is; else one whose oldest request is newest; never a suspect
    // length (0: every length is suspect, so no proof can be made).
    int proving_count(int count) const;

    // A read of `count` registers is due: its length is never a proof's, even
    // before the read itself goes out.
    void reading(int count) {
        if (count >= 1 && count <= kMaxCount) read_[count] = true;
    }
    // The line may have missed requests the unit still answers.
    void forget() { known_ = false; }
    // The line was opened: requests of a process before may still be answered.
    void opened() {
        known_ = false;
        proofs_before_known_ = 1;
    }
    bool known() const { return known_; }
    // Known and empty: a request sent now is the only one the unit can answer.
    bool settled() const { return known_ && size_ == 0; }
    // Known, and no request unseen may still be answered.
    bool certain() const { return known_ && suspect_.none(); }
    // True once, after the list first dropped a request it could not hold.
    bool take_overflow_notice();

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    const Request& newest() const { return at(size_ - 1); }

private:
    const Request& at(std::size_t index) const { return ring_[(first_ + index) % kCapacity]; }
    std::optional<std::size_t> index_of(int count) const;
    bool suspect(int count) const { return count >= 1 && count <= kMaxCount && suspect_[count]; }
    void mark_suspect(std::size_t through); // the lengths of the oldest through this index
    void take_through(std::size_t index);

    std::array<Request, kCapacity> ring_{};
    std::size_t first_ = 0;
    std::size_t size_ = 0;
    bool known_ = false;
    int proofs_before_known_ = 1; // after an open: proofs answered that do not make it known yet
    std::bitset<kMaxCount + 1> suspect_;
    std::bitset<kMaxCount + 1> read_; // the lengths of the reads due, which proofs never have
    bool overflowed_ = false;
    bool overflow_noticed_ = false;
};

} // namespace site
