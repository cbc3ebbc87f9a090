#include "wire_time.h"

namespace unit_sim {

namespace {
constexpr long kBitsPerCharacter = 10; // start, 8 data, stop
}

std::chrono::microseconds exchange_wire_time(std::size_t request_bytes,
                                             std::size_t answer_bytes, long baud) {
    // Twice 3.5 characters of silence, counted in half characters to stay integral.
    const long long half_characters =
        2 * static_cast<long long>(request_bytes + answer_bytes) + 2 * 7;
    return std::chrono::microseconds(half_characters * kBitsPerCharacter * 1000000 / (2 * baud));
}

std::chrono::microseconds frame_silence(long baud) {
    return std::chrono::microseconds(7 * kBitsPerCharacter * 1000000 / (2 * baud));
}

} // namespace unit_sim
