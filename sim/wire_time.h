// Time a Modbus RTU exchange takes on a real line: 8N1 characters (10 bits each) of
// the request and the answer, plus the 3.5-character silence that ends each frame.
#pragma once

#include <chrono>
#include <cstddef>

namespace unit_sim {

std::chrono::microseconds exchange_wire_time(std::size_t request_bytes,
                                             std::size_t answer_bytes, long baud);

// One frame and the silence that ends it.
std::chrono::microseconds frame_wire_time(std::size_t bytes, long baud);

// The 3.5-character silence that ends a frame at `baud`.
std::chrono::microseconds frame_silence(long baud);

} // namespace unit_sim
