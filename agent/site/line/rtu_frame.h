// What one received Modbus RTU frame is: whose, a register answer or an exception,
// and whether its CRC holds. libmodbus checks the CRC only of frames for the
// address it was set to; the line also needs to know other units' frames.
#pragma once

#include <cstdint>

namespace site {

struct RtuFrame {
    int address = 0;
    int function = 0;
    int registers = -1;  // a register answer: how many; else -1
    int exception = 0;   // an exception answer: its code; else 0
    bool valid = false;  // complete, with a CRC that holds
};

// `bytes` as libmodbus received them (`length` 0: it filtered the frame out as
// another unit's without saying how long it was; the header tells).
RtuFrame parse_rtu_frame(const std::uint8_t* bytes, int length);

std::uint16_t rtu_crc(const std::uint8_t* bytes, int length);

} // namespace site
