// The KPX7040_R4 data record: 851 bytes, published, stored and cached as raw bytes.
//
//   offset  size  field
//        0     4  id          data id, unsigned 32-bit little-endian
//        4   840  blocks      12 x 70 bytes; block k answers the read at 0x100 * k
//      844     7  round_time  compact time of the round's completion
#pragma once

#include <cstddef>
#include <cstdint>

#include "compact_time.h"
#include "header_constant.h"

KPX_HEADER_CONSTANT int kKpxBlockCount = 12;
KPX_HEADER_CONSTANT int kKpxBlockRegisters = 35;
KPX_HEADER_CONSTANT int kKpxBlockBytes = 2 * kKpxBlockRegisters;
KPX_HEADER_CONSTANT int kKpxRecordTypeId = 5314;

#pragma pack(push, 1)
struct kpx7040_r4_Data_t {
    std::uint32_t id;
    std::uint8_t blocks[kKpxBlockCount][kKpxBlockBytes];
    TTime round_time;
};
#pragma pack(pop)

static_assert(sizeof(kpx7040_r4_Data_t) == 851, "record is 851 bytes");
static_assert(offsetof(kpx7040_r4_Data_t, blocks) == 4, "blocks follow the id");
static_assert(offsetof(kpx7040_r4_Data_t, round_time) == 844, "time closes the record");
