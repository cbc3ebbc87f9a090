/*
 * Answers Modbus requests for one unit by passing each frame through libmodbus over a socket pair.
 * answer writes the request to the wire side, libmodbus checks it and replies on the library side,
 * and the reply is read back from the wire side, where its CRC can still be spoiled. The register
 * mapping holds one sweep at a time and is refilled when a read starts at the first register.
 */
#include "simulated_unit.h"

#include <sys/socket.h>
#include <unistd.h>

#include <modbus.h>

#include "unit_registers.h"

namespace unit_sim {

namespace {
constexpr int kReadHoldingRegisters = 0x03;
// Anything short of a full frame is in the socket already; waiting longer only
// delays the rejection of a truncated request (microseconds).
constexpr std::uint32_t kByteTimeoutUs = 20000;

// 0x17 reads as well, but it also writes, so it is refused with the rest.
bool is_write(int function) {
    return function == 0x05 || function == 0x06 || function == 0x0F || function == 0x10 ||
           function == 0x16 || function == 0x17;
}

void drain(int fd) {
    std::uint8_t sink[256];
    while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
}
} // namespace

// Each early return leaves the later members at their null or -1 defaults; ready() is then false,
// and the destructor frees just what was made.
SimulatedUnit::SimulatedUnit(int address, std::uint32_t seed) : address_(address), seed_(seed) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    library_side_ = pair[0];
    wire_side_ = pair[1];
    context_ = modbus_new_rtu("unit-sim", 9600, 'N', 8, 1);
    if (context_ == nullptr) return;
    modbus_set_slave(context_, address);
    modbus_set_socket(context_, library_side_);
    modbus_set_byte_timeout(context_, 0, kByteTimeoutUs);
    mapping_ = modbus_mapping_new_start_address(0, 0, 0, 0, kFirstRegister, kRegisterCount, 0, 0);
    if (mapping_ != nullptr) load_sweep();
}

SimulatedUnit::~SimulatedUnit() {
    if (mapping_ != nullptr) modbus_mapping_free(mapping_);
    // Not modbus_close(): the socket is ours, and it is no terminal to restore.
    if (context_ != nullptr) modbus_free(context_);
    if (library_side_ >= 0) close(library_side_);
    if (wire_side_ >= 0) close(wire_side_);
}

void SimulatedUnit::load_sweep() {
    for (int i = 0; i < kRegisterCount; ++i) {
        mapping_->tab_registers[i] = register_value(seed_, address_, sweep_, kFirstRegister + i);
    }
}

bool SimulatedUnit::answer(const std::vector<std::uint8_t>& request, Fault fault,
                           std::vector<std::uint8_t>& reply) {
    reply.clear();
    // Bytes left from an earlier call would be taken as the start of this request or reply.
    drain(library_side_);
    drain(wire_side_);
    if (write(wire_side_, request.data(), request.size()) !=
        static_cast<ssize_t>(request.size())) {
        return false;
    }
    std::uint8_t frame[MODBUS_RTU_MAX_ADU_LENGTH];
    const int length = modbus_receive(context_, frame);
    if (length <= 0) {
        ++rejected_;
        return false;
    }
    const int function = frame[1];
    const int start = (frame[2] << 8) | frame[3];
    if (function == kReadHoldingRegisters && start == kFirstRegister) {
        // Done before the fault is applied, so a request that times out uses up a sweep as well.
        // The first such read gives sweep 1, and reads starting at other registers keep it.
        ++sweep_;
        load_sweep();
    }
    int sent = 0;
    switch (fault) {
    case Fault::Timeout:
        return false;
    case Fault::Exception:
        sent = modbus_reply_exception(context_, frame, MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY);
        break;
    default:
        // A read-only unit: writes are not a function it offers.
        sent = is_write(function)
                   ? modbus_reply_exception(context_, frame, MODBUS_EXCEPTION_ILLEGAL_FUNCTION)
                   : modbus_reply(context_, frame, length, mapping_);
        break;
    }
    if (sent <= 0) return false;
    reply.resize(static_cast<std::size_t>(sent));
    std::size_t got = 0;
    while (got < reply.size()) {
        const ssize_t n = read(wire_side_, reply.data() + got, reply.size() - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    // One flipped bit in the last CRC byte is enough to make the check fail.
    if (fault == Fault::BadCrc) reply.back() ^= 0x01;
    return true;
}

} // namespace unit_sim
