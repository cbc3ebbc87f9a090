// Modbus RTU frames for the tests, built and checked by libmodbus itself (through
// a socket pair), so that no test carries a CRC of its own.
#pragma once

#include <cstdint>
#include <vector>

struct _modbus;

namespace sim_test {

class RtuCodec {
public:
    RtuCodec();
    ~RtuCodec();
    RtuCodec(const RtuCodec&) = delete;
    RtuCodec& operator=(const RtuCodec&) = delete;

    // A read of `count` holding registers from `start` at `address`, with its CRC.
    std::vector<std::uint8_t> read_request(int address, int start, int count);
    // The same frame with its CRC spoilt.
    std::vector<std::uint8_t> bad_crc_request(int address, int start, int count);

    // Whether `frame` is one whole answer with a good CRC.
    bool is_whole_answer(const std::vector<std::uint8_t>& frame);

private:
    int ours_ = -1;
    int theirs_ = -1;
    _modbus* context_ = nullptr;
};

// The registers of a read answer, high byte first as on the wire.
std::vector<std::uint16_t> answer_registers(const std::vector<std::uint8_t>& frame);

// The length of a read's answer (or an exception) from its first bytes: address,
// function, byte count; 0 while too few are there to tell.
std::size_t answer_length(const std::vector<std::uint8_t>& bytes);

} // namespace sim_test
