/*
 * Builds and checks RTU frames with libmodbus's own CRC code, over a socket pair in place of a
 * serial port. The context works on ours_: what it sends is collected from theirs_, and what is
 * written to theirs_ is what it receives. Each use first drains the end it will read, so leftovers
 * of an earlier frame cannot mix in.
 */
#include "rtu_codec.h"

#include <sys/socket.h>
#include <unistd.h>

#include <modbus.h>

namespace sim_test {

namespace {
std::vector<std::uint8_t> drain(int fd) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[MODBUS_RTU_MAX_ADU_LENGTH];
    ssize_t n = 0;
    // MSG_DONTWAIT ends the loop once the socket is empty instead of blocking.
    while ((n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}
} // namespace

RtuCodec::RtuCodec() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    ours_ = pair[0];
    theirs_ = pair[1];
    // The device name is never opened, since the context gets a socket instead of a
    // modbus_connect() call.
    context_ = modbus_new_rtu("rtu-codec", 9600, 'N', 8, 1);
    if (context_ == nullptr) return;
    modbus_set_socket(context_, ours_);
    modbus_set_response_timeout(context_, 0, 100000);
}

RtuCodec::~RtuCodec() {
    if (context_ != nullptr) modbus_free(context_);
    if (ours_ >= 0) close(ours_);
    if (theirs_ >= 0) close(theirs_);
}

std::vector<std::uint8_t> RtuCodec::read_request(int address, int start, int count) {
    // High byte first: start 0x0100 and count 35 become 01 00 00 23. libmodbus appends the CRC,
    // giving eight bytes.
    const std::uint8_t raw[] = {static_cast<std::uint8_t>(address), 0x03,
                                static_cast<std::uint8_t>(start >> 8),
                                static_cast<std::uint8_t>(start & 0xFF),
                                static_cast<std::uint8_t>(count >> 8),
                                static_cast<std::uint8_t>(count & 0xFF)};
    drain(theirs_);
    if (context_ == nullptr || modbus_send_raw_request(context_, raw, sizeof raw) < 0) return {};
    return drain(theirs_);
}

std::vector<std::uint8_t> RtuCodec::bad_crc_request(int address, int start, int count) {
    auto frame = read_request(address, start, count);
    // One flipped bit spoils the CRC and keeps the length.
    if (!frame.empty()) frame.back() ^= 0x01;
    return frame;
}

bool RtuCodec::is_whole_answer(const std::vector<std::uint8_t>& frame) {
    if (context_ == nullptr || frame.empty() || answer_length(frame) != frame.size()) return false;
    drain(ours_);
    if (write(theirs_, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
        return false;
    }
    // Taking the address from the frame itself lets an answer from any unit pass the address
    // filter.
    modbus_set_slave(context_, frame[0]);
    std::uint8_t answer[MODBUS_RTU_MAX_ADU_LENGTH];
    const int length = modbus_receive_confirmation(context_, answer);
    return length == static_cast<int>(frame.size());
}

std::vector<std::uint16_t> answer_registers(const std::vector<std::uint8_t>& frame) {
    std::vector<std::uint16_t> values;
    if (frame.size() < 5 || (frame[1] & 0x80) != 0) return values;
    // Registers start after address, function and byte count and stop before the two CRC bytes; a
    // seven-byte frame gives one.
    for (std::size_t i = 3; i + 1 < frame.size() - 2; i += 2) {
        values.push_back(static_cast<std::uint16_t>((frame[i] << 8) | frame[i + 1]));
    }
    return values;
}

std::size_t answer_length(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 2) return 0;
    if ((bytes[1] & 0x80) != 0) return 5; // address, function, exception code, CRC
    if (bytes.size() < 3) return 0;
    // A byte count of 70 gives 3 + 70 + 2 = 75.
    return 3 + static_cast<std::size_t>(bytes[2]) + 2;
}

} // namespace sim_test
