// The requests of one unit that the line has sent and not yet seen answered.
//
// A Modbus RTU answer names no request: only its address, function and length tell
// what it answers. A unit answers its requests one at a time, in the order it took
// them, and may drop some; so a valid answer of N registers answers the oldest
// unanswered read of N registers, and every request before that one has been
// answered or dropped. An answer is this read's only when that oldest read is this
// one. The list is kept without allocation and holds the newest kCapacity requests;
// a unit that left more unanswered (a dead one) has long since dropped the oldest.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>

namespace site {

class UnansweredRequests {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kCapacity = 64;

    struct Request {
        int start = 0;
        int count = 0;
        Clock::time_point sent{};
        bool alone = false; // sent while nothing else of the unit was unanswered
    };

    void add(const Request& request);
    // An answer of `count` registers has come: the request it answers, which leaves
    // the list with every older one; none when no unanswered read has that length
    // (the frame answers nothing of ours).
    std::optional<Request> answered(int count);
    // The request an answer of `count` registers would answer, without taking it.
    const Request* oldest_of(int count) const;
    // True when an answer of `count` registers could answer another request than
    // the next one sent.
    bool holds(int count) const { return oldest_of(count) != nullptr; }
    // The length of a short read at a block of `count` registers whose answer
    // clears the whole list: one no unanswered request has, where there is one.
    int proving_count(int count) const;

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    const Request& newest() const { return at(size_ - 1); }

private:
    const Request& at(std::size_t index) const { return ring_[(first_ + index) % kCapacity]; }
    std::optional<std::size_t> index_of(int count) const;

    std::array<Request, kCapacity> ring_{};
    std::size_t first_ = 0;
    std::size_t size_ = 0;
};

} // namespace site
