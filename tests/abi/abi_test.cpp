// The agent calls devices through fixed vtable slots and reads records as raw bytes;
// a declaration out of order or a padded field breaks every installed agent.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kpx7040_r4.h"
#include "kpx7040_r4_data.h"
#include "provider.h"
#include "sp_modbus.h"
#include "vtable_slot.h"

namespace {

// The id, the 12 blocks of 70 bytes and the 7-byte time add up to 4 + 840 + 7 = 851, so the sizes
// and offsets together leave no room for padding. Alignment 1 lets a record start at any byte
// address.
TEST(RecordLayout, Is851PackedBytes) {
    EXPECT_EQ(sizeof(kpx7040_r4_Data_t), 851u);
    EXPECT_EQ(alignof(kpx7040_r4_Data_t), 1u);
    EXPECT_EQ(offsetof(kpx7040_r4_Data_t, id), 0u);
    EXPECT_EQ(offsetof(kpx7040_r4_Data_t, blocks), 4u);
    EXPECT_EQ(offsetof(kpx7040_r4_Data_t, round_time), 844u);
    EXPECT_EQ(sizeof(kpx7040_r4_Data_t::blocks), 12u * 70u);
    EXPECT_EQ(sizeof(TTime), 7u);
}

// The four bytes of the value all differ, so a high byte stored first shows at either end of the
// id.
TEST(RecordLayout, IdIsLittleEndian) {
    kpx7040_r4_Data_t record{};
    record.id = 0x01020304u;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    EXPECT_EQ(bytes[0], 0x04);
    EXPECT_EQ(bytes[3], 0x01);
}

// One expectation: the slot read from a member pointer and the place in the vtable where the agent
// looks for it.
struct Slot {
    const char* name;
    std::ptrdiff_t actual;
    std::ptrdiff_t expected;
};

using Model = KPX7040_R4;
using Template = UniDataDevice<kpx7040_r4_Data_t, SPModbus, kKpxRecordTypeId>;

// Slots 8 and 9 are the destructor's (complete and deleting).
std::vector<Slot> framework_slots() {
    // The numbers run on down the chain of bases: VDeviceInterface has 0 to 7, SMDVDevice 10 to
    // 22, SMDSPDevice 23 to 30, SPModbus 31 and 32, the template 33. The destructor's slots are
    // left out because C++ gives no pointer to a destructor. The casts choose between the two
    // LoadFromCache overloads, which have a slot each.
    return {
        {"Get_Value", vtable_slot(&VDeviceInterface::Get_Value), 0},
        {"LoadFromCache(string)",
         vtable_slot(static_cast<bool (VDeviceInterface::*)(const std::string&)>(
             &VDeviceInterface::LoadFromCache)),
         1},
        {"LoadFromCache(bytes)",
         vtable_slot(static_cast<bool (VDeviceInterface::*)(const unsigned char*, int)>(
             &VDeviceInterface::LoadFromCache)),
         2},
        {"DataId", vtable_slot(&VDeviceInterface::DataId), 3},
        {"DeviceType", vtable_slot(&VDeviceInterface::DeviceType), 4},
        {"DeviceIoControl", vtable_slot(&VDeviceInterface::DeviceIoControl), 5},
        {"RoundDone", vtable_slot(&VDeviceInterface::RoundDone), 6},
        {"UseControllerDb", vtable_slot(&VDeviceInterface::UseControllerDb), 7},
        {"Reset", vtable_slot(&SMDVDevice::Reset), 10},
        {"InitV", vtable_slot(&SMDVDevice::InitV), 11},
        {"Init", vtable_slot(&SMDVDevice::Init), 12},
        {"InitSetting", vtable_slot(&SMDVDevice::InitSetting), 13},
        {"IsSupportDevice", vtable_slot(&SMDVDevice::IsSupportDevice), 14},
        {"GetChildVDevice", vtable_slot(&SMDVDevice::GetChildVDevice), 15},
        {"GetAllChildVDevices", vtable_slot(&SMDVDevice::GetAllChildVDevices), 16},
        {"SendSP", vtable_slot(&SMDVDevice::SendSP), 17},
        {"SendDelayData", vtable_slot(&SMDVDevice::SendDelayData), 18},
        {"SendDoData", vtable_slot(&SMDVDevice::SendDoData), 19},
        {"ReadDi", vtable_slot(&SMDVDevice::ReadDi), 20},
        {"ReadAi", vtable_slot(&SMDVDevice::ReadAi), 21},
        {"Get_SP_Value", vtable_slot(&SMDVDevice::Get_SP_Value), 22},
        {"RefreshStatus", vtable_slot(&SMDSPDevice::RefreshStatus), 23},
        {"process", vtable_slot(&SMDSPDevice::process), 24},
        {"IsProcessing", vtable_slot(&SMDSPDevice::IsProcessing), 25},
        {"IsStalled", vtable_slot(&SMDSPDevice::IsStalled), 26},
        {"SendData", vtable_slot(&SMDSPDevice::SendData), 27},
        {"SendParityData", vtable_slot(&SMDSPDevice::SendParityData), 28},
        {"OpenPort", vtable_slot(&SMDSPDevice::OpenPort), 29},
        {"ClosePort", vtable_slot(&SMDSPDevice::ClosePort), 30},
        {"process_payload", vtable_slot(&SPModbus::process_payload), 31},
        {"on_error", vtable_slot(&SPModbus::on_error), 32},
        {"RunCheckThreshold", vtable_slot(&Template::RunCheckThreshold), 33},
    };
}

// The template's and the model's own bodies land in the slots the agent calls.
std::vector<Slot> override_slots() {
    // An override takes over the slot of the function it overrides, so these numbers repeat those
    // of framework_slots, such as 6 for RoundDone. A virtual function whose signature had drifted
    // from the base's would hide that one and get a new slot further on. The provider's create is
    // counted in the provider's own vtable, which is why 2 appears twice.
    return {
        {"Template::LoadFromCache(bytes)",
         vtable_slot(static_cast<bool (Template::*)(const unsigned char*, int)>(
             &Template::LoadFromCache)),
         2},
        {"Template::RoundDone", vtable_slot(&Template::RoundDone), 6},
        {"Template::InitSetting", vtable_slot(&Template::InitSetting), 13},
        {"Model::Get_Value", vtable_slot(&Model::Get_Value), 0},
        {"Model::InitSetting", vtable_slot(&Model::InitSetting), 13},
        {"Model::RefreshStatus", vtable_slot(&Model::RefreshStatus), 23},
        {"Model::process_payload", vtable_slot(&Model::process_payload), 31},
        {"Model::on_error", vtable_slot(&Model::on_error), 32},
        {"Model::RunCheckThreshold", vtable_slot(&Model::RunCheckThreshold), 33},
        {"SMDSPDeviceProvider::create", vtable_slot(&SMDSPDeviceProvider::create), 2},
    };
}

// EXPECT_EQ lets the loop go on, so a virtual function inserted in the middle shows as a run of
// names, each one slot too far.
TEST(VtableSlots, FrameworkDeclaresTheAgentsOrder) {
    for (const Slot& slot : framework_slots())
        EXPECT_EQ(slot.actual, slot.expected) << slot.name;
}

// Reads the slots through the derived classes' names, where the test above goes through the
// framework classes.
TEST(VtableSlots, OverridesKeepTheirSlots) {
    for (const Slot& slot : override_slots()) EXPECT_EQ(slot.actual, slot.expected) << slot.name;
}

// vtable_slot gives -1 when the pointer's virtual flag is clear. Made virtual, either function
// could take a slot and push those declared after it one further.
TEST(VtableSlots, NonVirtualServicesTakeNoSlot) {
    EXPECT_EQ(vtable_slot(&SPModbus::modbus_read_registers), -1);
    EXPECT_EQ(vtable_slot(&SMDVDevice::SaveDeviceHistory), -1);
}

} // namespace
