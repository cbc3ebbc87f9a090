/*
 * Derives a frame's length from its own header, checks the CRC at that place, and only then fills
 * in the register count or exception code; address and function are set even if the frame stays
 * invalid.
 */
#include "line/rtu_frame.h"

namespace site {

namespace {
constexpr int kReadHoldingRegisters = 0x03;
constexpr int kExceptionBit = 0x80;
constexpr int kMaxFrame = 256;
} // namespace

std::uint16_t rtu_crc(const std::uint8_t* bytes, int length) {
    std::uint16_t crc = 0xFFFF;
    for (int i = 0; i < length; ++i) {
        crc ^= bytes[i];
        // Bits are taken lowest first, so the polynomial 0x8005 appears reversed, as 0xA001.
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                                 : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    return crc;
}

// Needs three readable bytes at least, and with length 0 as many as the header implies, up to 256.
RtuFrame parse_rtu_frame(const std::uint8_t* bytes, int length) {
    RtuFrame frame;
    frame.address = bytes[0];
    frame.function = bytes[1];
    int expected = 0;
    if (frame.function == kReadHoldingRegisters) {
        // Ten registers: 3 + 20 + 2 = 25 bytes.
        expected = 3 + bytes[2] + 2;
    } else if (frame.function == (kReadHoldingRegisters | kExceptionBit)) {
        expected = 3 + 2;
    } else {
        return frame; // not an answer to a read of ours
    }
    if (expected > kMaxFrame || (length != 0 && length != expected)) return frame;
    // The CRC goes low byte first.
    const std::uint16_t crc = rtu_crc(bytes, expected - 2);
    if (bytes[expected - 2] != (crc & 0xFF) || bytes[expected - 1] != (crc >> 8)) return frame;
    if (frame.function == kReadHoldingRegisters) {
        if (bytes[2] % 2 != 0) return frame;
        frame.registers = bytes[2] / 2;
    } else {
        frame.exception = bytes[2];
    }
    frame.valid = true;
    return frame;
}

} // namespace site
