// What a new KPX7040_R4 device looks like before the agent touches it.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "kpx_device_fixture.h"
#include "refusal_of.h"

namespace {

using NewDevice = KpxDeviceTest;

// Looks at a device straight after creation, with the agent attached but no settings applied and
// no poll made. The defaults, the all-zero record and the refused query form the starting point
// that the other device tests build on.
TEST_F(NewDevice, HasModelDefaultsAndAZeroRecord) {
    EXPECT_EQ(device_->DeviceType(), "kpx7040_r4");
    EXPECT_EQ(device_->baud_rate_, 9600);
    EXPECT_EQ(device_->unit_option_, 1);
    EXPECT_FALSE(device_->data_ready_);
    EXPECT_EQ(record(), RecordBytes{});
    EXPECT_EQ(kpx_->b_mode_, 1);
    EXPECT_TRUE(kpx_->alarm_keys_.empty());
    EXPECT_TRUE(kpx_->signal_names_.empty());
}

TEST_F(NewDevice, RefusesValuesAsNotReady) {
    EXPECT_EQ(refusal_of(*device_, 0, "anything"), "数据未就绪");
}

TEST_F(NewDevice, AccessorsReturnTheAgentsMembers) {
    device_->data_id_ = 0xDEADBEEF;
    device_->use_controller_db_ = true;
    EXPECT_EQ(device_->DataId(), 0xDEADBEEFu);
    EXPECT_TRUE(device_->UseControllerDb());
    // Comparing addresses shows that DeviceType() returns a reference to the member itself and not
    // to a copy.
    EXPECT_EQ(&device_->DeviceType(), &device_->device_type_);
}

// The lookup gives a null pointer for an index without a child, so callers have to test the
// result.
TEST_F(NewDevice, HasNoChildren) {
    EXPECT_EQ(device_->GetChildVDevice(0), nullptr);
    EXPECT_EQ(device_->GetChildVDevice(7), nullptr);
    EXPECT_TRUE(device_->GetAllChildVDevices().empty());
}

} // namespace
