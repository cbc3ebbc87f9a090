#include "line/unanswered_requests.h"

namespace site {

void UnansweredRequests::add(const Request& request) {
    if (size_ == kCapacity) {
        // The oldest may still be answered, and its length then proves nothing.
        const int dropped = at(0).count;
        if (dropped >= 1 && dropped <= kMaxCount) suspect_[dropped] = true;
        first_ = (first_ + 1) % kCapacity;
        --size_;
        known_ = false;
        overflowed_ = true;
    }
    if (!request.proving) reading(request.count);
    ring_[(first_ + size_) % kCapacity] = request;
    ++size_;
}

bool UnansweredRequests::take_overflow_notice() {
    if (!overflowed_ || overflow_noticed_) return false;
    overflow_noticed_ = true;
    return true;
}

std::optional<std::size_t> UnansweredRequests::index_of(int count) const {
    for (std::size_t i = 0; i < size_; ++i) {
        if (at(i).count == count) return i;
    }
    return std::nullopt;
}

const UnansweredRequests::Request* UnansweredRequests::oldest_of(int count) const {
    const auto index = index_of(count);
    return index ? &at(*index) : nullptr;
}

bool UnansweredRequests::holds(int count) const {
    return !known_ || suspect(count) || index_of(count).has_value();
}

void UnansweredRequests::mark_suspect(std::size_t through) {
    for (std::size_t i = 0; i <= through && i < size_; ++i) {
        const int count = at(i).count;
        if (count >= 1 && count <= kMaxCount) suspect_[count] = true;
    }
}

void UnansweredRequests::take_through(std::size_t index) {
    first_ = (first_ + index + 1) % kCapacity;
    size_ -= index + 1;
}

std::optional<UnansweredRequests::Request> UnansweredRequests::answered(int count) {
    const auto index = index_of(count);
    if (!index) {
        known_ = false; // an answer to a request the list never saw
        return std::nullopt;
    }
    const Request request = at(*index);
    if (known_ && !suspect(count)) {
        // No request unseen may still be answered with this length: this answer is
        // the request's, and the unit has answered or dropped everything before it.
        if (request.proving) suspect_.reset();
    } else {
        // An unseen request of this length may have been answered instead: this one
        // and every one before it may still be, and their lengths prove nothing
        // until a proof answered while the list is known clears them.
        const bool proves = request.proving && !suspect(count);
        mark_suspect(*index);
        if (proves && proofs_before_known_ > 0) {
            --proofs_before_known_; // perhaps an owed proof of the process before
        } else if (proves) {
            known_ = true;
        }
    }
    take_through(*index);
    return request;
}

bool UnansweredRequests::excepted() {
    if (size_ != 1) return false;
    // An exception names no request: it is this one's only when nothing unseen may
    // still be answered. Otherwise this one may still be, as a suspect.
    if (!certain()) mark_suspect(0);
    take_through(0);
    return true;
}

int UnansweredRequests::proving_count(int count) const {
    // Shorter than the block first, so that every register read exists; longer
    // ones (past the block's end) only when no shorter length will do.
    const int longest = count > 1 ? count - 1 : 2;
    const auto choose = [&](int from, int to) {
        int best = 0;
        std::size_t best_index = 0;
        for (int candidate = from; candidate <= to; ++candidate) {
            if (candidate == count || read_[candidate] || suspect(candidate)) continue;
            const auto index = index_of(candidate);
            if (!index) return candidate;
            // Else the one that would clear most of the list.
            if (best == 0 || *index > best_index) {
                best = candidate;
                best_index = *index;
            }
        }
        return best;
    };
    const int within = choose(1, longest);
    return within != 0 ? within : choose(longest + 1, kMaxCount); // 0: none proves anything
}

} // namespace site
