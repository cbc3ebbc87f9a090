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

std::optional<UnansweredRequests::Request> UnansweredRequests::answered(int count) {
    const auto index = index_of(count);
    if (!index) {
        known_ = false; // an answer to a request the list never saw
        return std::nullopt;
    }
    const Request request = at(*index);
    first_ = (first_ + *index + 1) % kCapacity;
    size_ -= *index + 1;
    if (request.proving) {
        // Everything before the proof is answered or dropped. If the list was
        // unknown, an older request of this length may have answered it instead:
        // its own answer would then still come, and its length proves nothing
        // until a later proof of another length clears it.
        suspect_.reset();
        if (!known_) suspect_[count] = true;
        known_ = true;
    }
    return request;
}

int UnansweredRequests::proving_count(int count) const {
    // Shorter than the block, so that every register read exists.
    const int longest = count > 1 ? count - 1 : 2;
    int best = 0;
    std::size_t best_index = 0;
    int fallback = 0;
    for (int candidate = 1; candidate <= longest; ++candidate) {
        if (candidate == count) continue;
        if (fallback == 0) fallback = candidate;
        if (suspect(candidate)) continue;
        const auto index = index_of(candidate);
        if (!index) return candidate;
        // Else the one that would clear most of the list.
        if (best == 0 || *index > best_index) {
            best = candidate;
            best_index = *index;
        }
    }
    return best != 0 ? best : fallback;
}

} // namespace site
