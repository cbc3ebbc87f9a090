/*
 * Runs one register read at a time: modbus_read_registers hands it to the transport, and
 * deliver_answer or deliver_failure later completes it. read_outstanding_ ties them together, so a
 * delivery with no read open is refused with -1. Both deliveries clear it before calling
 * process_payload or on_error, which may therefore start the next read.
 */
#include "sp_modbus.h"

#include <algorithm>
#include <cstring>

#include "agent/device_services.h"
#include "agent/modbus_transport.h"

SPModbus::SPModbus() = default;
SPModbus::~SPModbus() = default;

int SPModbus::InitSetting(const Json::Value& settings) {
    return DeviceServices::of(*this).apply_settings(*this, settings);
}

int SPModbus::modbus_read_registers(int start, int count) {
    read_outstanding_ = false;
    if (transport_ == nullptr || count <= 0 ||
        static_cast<std::size_t>(count) * 2 > sizeof(payload_)) {
        return -1;
    }
    // Recorded before submit_read, so a transport that answers from inside that call finds the
    // read open.
    read_start_ = start;
    read_count_ = count;
    read_outstanding_ = true;
    if (transport_->submit_read(*this, start, count) != 0) {
        read_outstanding_ = false;
        return -1;
    }
    return 0;
}

int SPModbus::deliver_answer(const std::uint8_t* bytes, unsigned int length, tab_type table) {
    if (!read_outstanding_) return -1;
    read_outstanding_ = false;
    // No stale bytes of an earlier answer may stand behind a short one.
    const std::size_t used = std::min<std::size_t>(length, sizeof(payload_));
    // The guard lets an empty answer come with a null pointer.
    if (used > 0) std::memcpy(payload_, bytes, used);
    std::memset(payload_ + used, 0, sizeof(payload_) - used);
    return process_payload(table, length);
}

int SPModbus::deliver_failure(int code) {
    if (!read_outstanding_) return -1;
    read_outstanding_ = false;
    modbus_error_ = code;
    return on_error();
}
