// A libmodbus RTU master on unit-sim's port, one exchange at a time, set to given
// serial settings as the agent would set its port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct _modbus;

namespace sim_test {

class ModbusMaster {
public:
    ModbusMaster(const std::string& port, int address, int response_timeout_ms = 200,
                 int baud = 9600, char parity = 'N', int stop_bits = 1);
    ~ModbusMaster();
    ModbusMaster(const ModbusMaster&) = delete;
    ModbusMaster& operator=(const ModbusMaster&) = delete;

    bool connected() const { return connected_; }
    // 0, or libmodbus's error code.
    int read(int start, int count, std::vector<std::uint16_t>* values = nullptr);
    int write(int reg, std::uint16_t value);

private:
    _modbus* context_ = nullptr;
    bool connected_ = false;
};

} // namespace sim_test
