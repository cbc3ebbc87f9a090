// Root of the agent's device interface. The agent calls every device through
// this virtual table; the slot order below is the agent's ABI and must not change.
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "host_api.h"
#include "runtime_compat.h"
#include "value_refusal.h"

class KPX_HOST_API VDeviceInterface {
public:
    VDeviceInterface();

    // Slot 0. Devices without data of their own are never ready.
    virtual float Get_Value(unsigned int /*index*/, const std::string& /*name*/) const {
        throw std::out_of_range(runtime_compat::exception_message(kRefusalNotReady));
    }
    // Slot 1. A cached record held in a string; its size, not a terminator, is its length.
    virtual bool LoadFromCache(const std::string& data) {
        // A size that an int cannot hold is refused rather than truncated into
        // a length that might pass the record-size test.
        if (data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
        return LoadFromCache(reinterpret_cast<const unsigned char*>(data.data()),
                             static_cast<int>(data.size()));
    }
    // Slot 2.
    virtual bool LoadFromCache(const unsigned char* data, int length);
    // Slot 3.
    virtual std::uint32_t DataId() const { return data_id_; }
    // Slot 4.
    virtual const std::string& DeviceType() const { return device_type_; }
    // Slot 5.
    virtual int DeviceIoControl(int code, const void* in, int in_size, void* out, int out_size,
                                int& returned);
    // Slot 6.
    virtual void RoundDone();
    // Slot 7.
    virtual bool UseControllerDb() { return use_controller_db_; }
    // Slots 8 and 9 (complete and deleting destructor).
    virtual ~VDeviceInterface();

    // State shared with the agent, which reads and writes it directly.
    std::uint32_t data_id_ = 0;
    std::string device_type_;
    bool use_controller_db_ = false;
    bool data_ready_ = false;
    boost::posix_time::ptime last_update_;
};
