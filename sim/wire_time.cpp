/*
 * Turns byte counts into microseconds on the wire; the public functions all go through one helper
 * that counts in half characters, which makes the 3.5-character silence the whole number 7.
 */
#include "wire_time.h"

namespace unit_sim {

namespace {
// Counted in half characters to stay integral.
std::chrono::microseconds half_characters(long long halves, long baud, int bits) {
    // Multiplying before dividing drops only a fraction of a microsecond: 7 halves of 10 bits at
    // 9600 baud give 70000000 / 19200 = 3645.
    return std::chrono::microseconds(halves * bits * 1000000 / (2 * baud));
}
} // namespace

std::chrono::microseconds exchange_wire_time(std::size_t request_bytes,
                                             std::size_t answer_bytes, long baud,
                                             int bits_per_character) {
    // Two frames, so two silences of 7 halves.
    return half_characters(2 * static_cast<long long>(request_bytes + answer_bytes) + 2 * 7, baud,
                           bits_per_character);
}

std::chrono::microseconds frame_wire_time(std::size_t bytes, long baud, int bits_per_character) {
    return half_characters(2 * static_cast<long long>(bytes) + 7, baud, bits_per_character);
}

std::chrono::microseconds frame_silence(long baud, int bits_per_character) {
    return half_characters(7, baud, bits_per_character);
}

} // namespace unit_sim
