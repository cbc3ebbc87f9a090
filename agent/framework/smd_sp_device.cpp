#include "smd_sp_device.h"

#include "agent/device_services.h"

SMDSPDevice::SMDSPDevice() = default;
SMDSPDevice::~SMDSPDevice() = default;

int SMDSPDevice::RefreshStatus() {
    return DeviceServices::of(*this).refresh(*this);
}

// The agent's Modbus line does its own framing, so the raw-byte hooks are idle.
int SMDSPDevice::process(unsigned char*, unsigned int) { return 0; }
bool SMDSPDevice::IsProcessing() { return false; }
bool SMDSPDevice::IsStalled() { return false; }
int SMDSPDevice::SendData(const unsigned char*, unsigned int) { return -1; }
int SMDSPDevice::SendParityData(const unsigned char*, unsigned int, EnumParity) { return -1; }
int SMDSPDevice::OpenPort() { return 0; }
int SMDSPDevice::ClosePort() { return 0; }
