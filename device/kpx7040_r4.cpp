#include "kpx7040_r4.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "runtime_compat.h"
#include "value_refusal.h"

namespace {
constexpr int kFirstBlockAddress = 0x0100;
constexpr std::int64_t kMaxAgeSeconds = 60;
#ifdef KPX_TEST_BAUD_RATE
constexpr std::int32_t kBaudRate = KPX_TEST_BAUD_RATE; // a test build, told apart by it
#else
constexpr std::int32_t kBaudRate = 9600;
#endif
} // namespace

KPX7040_R4::KPX7040_R4() {
    device_type_ = "kpx7040_r4";
    baud_rate_ = kBaudRate;
    unit_option_ = 1;
}

KPX7040_R4::~KPX7040_R4() = default;

float KPX7040_R4::Get_Value(unsigned int, const std::string&) const {
    if (!data_ready_) throw std::out_of_range(runtime_compat::exception_message(kRefusalNotReady));
    const std::int64_t age =
        (runtime_compat::local_time() - last_update_).total_seconds();
    // Signed on purpose: a clock set back gives a negative age, which is not stale.
    if (age > kMaxAgeSeconds) {
        throw std::out_of_range(runtime_compat::exception_message(kRefusalTimedOut));
    }
    throw std::out_of_range(runtime_compat::exception_message(kRefusalUnsupported));
}

int KPX7040_R4::InitSetting(const Json::Value& settings) {
    record_.id = data_id_;
    return SPModbus::InitSetting(settings);
}

int KPX7040_R4::RefreshStatus() {
    SMDSPDevice::RefreshStatus();
    block_index_ = 1;
    sweep_blocks_ = kKpxBlockCount;
    modbus_read_registers(kFirstBlockAddress, kKpxBlockRegisters);
    return 1;
}

int KPX7040_R4::process_payload(SPModbus::tab_type, unsigned int) {
    const int block = block_index_;
    // Only a poll opens a sweep (sweep_blocks_ is then 12, and block_index_ within 1
    // to 12 while it lasts); an answer before the first poll, or after the round has
    // completed, has no block to go to. Unsigned: block 0 and below fail too.
    if (static_cast<std::uint32_t>(block) - 1u >= static_cast<std::uint32_t>(sweep_blocks_))
        return 0;
    std::memcpy(record_.blocks[block - 1], payload_, kKpxBlockBytes);
    if (block == kKpxBlockCount) {
        RoundDone();
        return 0;
    }
    block_index_ = block + 1;
    modbus_read_registers((block + 1) << 8, kKpxBlockRegisters);
    return 1;
}

int KPX7040_R4::on_error() {
    std::printf("KPX7040_R4 get error %d\n", static_cast<int>(modbus_error_));
    return 0;
}
