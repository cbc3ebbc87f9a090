// One simulated KPX7040_R4 at one slave address: a libmodbus RTU server whose
// holding registers 0x0100..0x0C22 hold the values of the current sweep.
//
// libmodbus checks each request (CRC, slave, function, range) and builds the answer;
// it talks through a socket pair rather than the line, so that the simulator can
// serve several addresses on one line and tamper with answers before they go out.
#pragma once

#include <cstdint>
#include <vector>

#include "fault_plan.h"

struct _modbus;
struct _modbus_mapping_t;

namespace unit_sim {

class SimulatedUnit {
public:
    SimulatedUnit(int address, std::uint32_t seed);
    ~SimulatedUnit();
    SimulatedUnit(const SimulatedUnit&) = delete;
    SimulatedUnit& operator=(const SimulatedUnit&) = delete;

    // False if libmodbus or the socket pair could not be set up.
    bool ready() const { return context_ != nullptr && mapping_ != nullptr; }

    // Answers one request frame addressed to this unit, with `fault` applied.
    // Returns false when nothing is to be sent: the request was rejected (bad CRC,
    // malformed) or the fault is a timeout. A read of 0x0100 starts a new sweep.
    bool answer(const std::vector<std::uint8_t>& request, Fault fault,
                std::vector<std::uint8_t>& reply);

    int address() const { return address_; }
    std::uint32_t sweep() const { return sweep_; }
    unsigned long rejected() const { return rejected_; }

private:
    void load_sweep();

    int address_;
    std::uint32_t seed_;
    std::uint32_t sweep_ = 0;
    unsigned long rejected_ = 0;
    int library_side_ = -1; // libmodbus reads requests and writes answers here
    int wire_side_ = -1;    // the simulator feeds requests and collects answers here
    _modbus* context_ = nullptr;
    _modbus_mapping_t* mapping_ = nullptr;
};

} // namespace unit_sim
