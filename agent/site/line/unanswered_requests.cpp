#include "line/unanswered_requests.h"

namespace site {

void UnansweredRequests::add(const Request& request) {
    if (size_ == kCapacity) {
        first_ = (first_ + 1) % kCapacity;
        --size_;
    }
    ring_[(first_ + size_) % kCapacity] = request;
    ++size_;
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

std::optional<UnansweredRequests::Request> UnansweredRequests::answered(int count) {
    const auto index = index_of(count);
    if (!index) return std::nullopt;
    const Request request = at(*index);
    first_ = (first_ + *index + 1) % kCapacity;
    size_ -= *index + 1;
    return request;
}

int UnansweredRequests::proving_count(int count) const {
    // Shorter than the block, so that every register read exists.
    const int longest = count > 1 ? count - 1 : 2;
    int best = 0;
    std::size_t best_index = 0;
    for (int candidate = 1; candidate <= longest; ++candidate) {
        if (candidate == count) continue;
        const auto index = index_of(candidate);
        if (!index) return candidate;
        // Else the one that would clear most of the list.
        if (best == 0 || *index > best_index) {
            best = candidate;
            best_index = *index;
        }
    }
    return best;
}

} // namespace site
