/*
 * Runs single libmodbus exchanges over a serial port for the tests. The constructor creates the
 * context, sets address and timeout and connects, so connected() tells whether the object can be
 * used. Reads and writes turn libmodbus's result into 0 or the errno it left.
 */
#include "modbus_master.h"

#include <modbus.h>

#include <cerrno>

namespace sim_test {

ModbusMaster::ModbusMaster(const std::string& port, int address, int response_timeout_ms,
                           int baud, char parity, int stop_bits) {
    context_ = modbus_new_rtu(port.c_str(), baud, parity, 8, stop_bits);
    if (context_ == nullptr) return;
    modbus_set_slave(context_, address);
    // libmodbus refuses a microsecond part of a second or more.
    modbus_set_response_timeout(context_, static_cast<std::uint32_t>(response_timeout_ms / 1000),
                                static_cast<std::uint32_t>(response_timeout_ms % 1000) * 1000);
    connected_ = modbus_connect(context_) == 0;
}

ModbusMaster::~ModbusMaster() {
    if (connected_) modbus_close(context_);
    if (context_ != nullptr) modbus_free(context_);
}

int ModbusMaster::read(int start, int count, std::vector<std::uint16_t>* values) {
    std::vector<std::uint16_t> registers(static_cast<std::size_t>(count));
    const int got = modbus_read_registers(context_, start, count, registers.data());
    // errno is saved before the flush below, which may overwrite it.
    const int code = got == count ? 0 : errno;
    // A garbled or missing answer must not spill into the next read.
    if (code != 0) modbus_flush(context_);
    // The caller's vector is replaced even after a failure, so its contents count only when the
    // result is 0.
    if (values != nullptr) *values = registers;
    return code;
}

int ModbusMaster::write(int reg, std::uint16_t value) {
    return modbus_write_register(context_, reg, value) == 1 ? 0 : errno;
}

} // namespace sim_test
