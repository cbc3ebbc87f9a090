// Time a Modbus RTU exchange takes on a real line: the characters of the request
// and the answer (10 bits each at 8N1, 11 with a parity bit or a second stop bit),
// plus the 3.5-character silence that ends each frame.
#pragma once

#include <chrono>
#include <cstddef>

namespace unit_sim {

inline constexpr int k8N1Bits = 10; // start, 8 data, stop

std::chrono::microseconds exchange_wire_time(std::size_t request_bytes,
                                             std::size_t answer_bytes, long baud,
                                             int bits_per_character = k8N1Bits);

// One frame and the silence that ends it.
std::chrono::microseconds frame_wire_time(std::size_t bytes, long baud,
                                          int bits_per_character = k8N1Bits);

// The 3.5-character silence that ends a frame at `baud`.
std::chrono::microseconds frame_silence(long baud, int bits_per_character = k8N1Bits);

} // namespace unit_sim
