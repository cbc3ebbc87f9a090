// The agent's Modbus master device. A read goes out through the agent's transport;
// the agent answers it with process_payload (registers in payload_) or on_error.
#pragma once

#include <cstdint>
#include <cstdio>

#include "host_api.h"
#include "smd_sp_device.h"

class ModbusTransport;

class KPX_HOST_API SPModbus : public SMDSPDevice {
public:
    // Which register table an answer filled.
    enum tab_type { TAB_COILS = 0, TAB_DISCRETE_INPUTS = 1, TAB_HOLDING_REGISTERS = 2,
                    TAB_INPUT_REGISTERS = 3 };

    SPModbus();
    ~SPModbus() override;

    int InitSetting(const Json::Value& settings) override;

    virtual int process_payload(tab_type table, unsigned int length) = 0; // 31
    // 32. Devices that do not handle failures only say so.
    virtual int on_error() {
        std::puts("SPModbus get error");
        return 0;
    }

    // Issues a read of `count` holding registers from `start`; 0 if it went out.
    int modbus_read_registers(int start, int count);

    // Agent side: hand the answer of the outstanding read to the device.
    // `bytes` are the registers as received on the wire, high byte first.
    // Returns process_payload's result, or -1 if no read is outstanding.
    int deliver_answer(const std::uint8_t* bytes, unsigned int length,
                       tab_type table = TAB_HOLDING_REGISTERS);
    // Agent side: the outstanding read failed with `code`. Returns on_error's
    // result, or -1 if no read is outstanding.
    int deliver_failure(int code);

    bool read_outstanding() const { return read_outstanding_; }
    int read_start() const { return read_start_; }
    int read_count() const { return read_count_; }

    std::int32_t block_index_ = 0;
    std::int32_t modbus_error_ = 0;
    std::uint8_t payload_[256] = {}; // register bytes of the last answer
    ModbusTransport* transport_ = nullptr; // owned by the agent

private:
    bool read_outstanding_ = false;
    int read_start_ = -1;
    int read_count_ = 0;
};
