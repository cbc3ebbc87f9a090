#include "v_device_interface.h"

VDeviceInterface::VDeviceInterface() = default;
VDeviceInterface::~VDeviceInterface() = default;

// A device without a record of its own has nothing to restore.
bool VDeviceInterface::LoadFromCache(const unsigned char*, int) { return false; }

int VDeviceInterface::DeviceIoControl(int, const void*, int, void*, int, int& returned) {
    returned = 0;
    return 0;
}

void VDeviceInterface::RoundDone() {}
