// A KPX7040_R4 device made by the loaded plug-in and wired to a recording agent.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "kpx7040_r4_data.h"
#include "plugin_under_test.h"
#include "recording_agent.h"
#include "sp_modbus.h"
#include "uni_data_device.h"

using KpxTemplate = UniDataDevice<kpx7040_r4_Data_t, SPModbus, kKpxRecordTypeId>;
using RecordBytes = std::array<std::uint8_t, sizeof(kpx7040_r4_Data_t)>;

class KpxDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        owned_ = create_device_under_test();
        device_ = owned_.get();
        // The device is a KPX7040_R4, which is this template instance.
        kpx_ = static_cast<KpxTemplate*>(device_);
        agent_.attach(*device_);
    }

    // Puts a 70-byte pattern for (sweep, block) at the start of payload_ followed by
    // a marker that must never be copied, then delivers the answer.
    int answer(std::uint8_t sweep, std::uint8_t block, SPModbus::tab_type table =
                   SPModbus::TAB_HOLDING_REGISTERS, unsigned int length = kKpxBlockBytes) {
        fill_payload(sweep, block);
        return device_->process_payload(table, length);
    }

    void fill_payload(std::uint8_t sweep, std::uint8_t block) {
        std::memset(device_->payload_, 0xEE, sizeof(device_->payload_));
        const auto pattern = block_pattern(sweep, block);
        std::memcpy(device_->payload_, pattern.data(), pattern.size());
    }

    static std::array<std::uint8_t, kKpxBlockBytes> block_pattern(std::uint8_t sweep,
                                                                  std::uint8_t block) {
        std::array<std::uint8_t, kKpxBlockBytes> bytes{};
        bytes[0] = sweep;
        bytes[1] = block;
        for (int i = 2; i < kKpxBlockBytes; ++i)
            bytes[i] = static_cast<std::uint8_t>(sweep * 31 + block * 7 + i);
        return bytes;
    }

    // Poll, then answer all twelve reads.
    void run_sweep(std::uint8_t sweep) {
        device_->RefreshStatus();
        for (int block = 1; block <= kKpxBlockCount; ++block)
            answer(sweep, static_cast<std::uint8_t>(block));
    }

    RecordBytes record() const {
        RecordBytes bytes;
        std::memcpy(bytes.data(), &kpx_->record_, bytes.size());
        return bytes;
    }

    static std::vector<std::uint8_t> block_of(const std::vector<std::uint8_t>& record, int block) {
        const auto begin = record.begin() + 4 + kKpxBlockBytes * (block - 1);
        return {begin, begin + kKpxBlockBytes};
    }

    static std::vector<std::uint8_t> as_vector(const std::array<std::uint8_t, kKpxBlockBytes>& a) {
        return {a.begin(), a.end()};
    }

    std::unique_ptr<SPModbus> owned_;
    SPModbus* device_ = nullptr;
    KpxTemplate* kpx_ = nullptr;
    RecordingAgent agent_;
};
