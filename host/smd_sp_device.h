// The agent's serial-port device: polling and the port itself.
#pragma once

#include <cstdint>

#include "host_api.h"
#include "smd_v_device.h"

// The values are spelled out because SendParityData carries them between agent and plug-in, which
// are built separately; renumbering would change the meaning for the side not rebuilt.
enum EnumParity { PARITY_NONE = 0, PARITY_ODD = 1, PARITY_EVEN = 2 };

// Continues the virtual table at slot 23, right after SMDVDevice's last. SPModbus goes on at 31,
// so a virtual function added, removed or moved here would shift the slots behind it.
class KPX_HOST_API SMDSPDevice : public SMDVDevice {
public:
    SMDSPDevice();
    ~SMDSPDevice() override;

    virtual int RefreshStatus();                                                      // 23
    virtual int process(unsigned char* data, unsigned int length);                    // 24
    virtual bool IsProcessing();                                                      // 25
    virtual bool IsStalled();                                                         // 26
    virtual int SendData(const unsigned char* data, unsigned int length);             // 27
    virtual int SendParityData(const unsigned char* data, unsigned int length,
                               EnumParity parity);                                    // 28
    virtual int OpenPort();                                                           // 29
    virtual int ClosePort();                                                          // 30

    // SPModbus's own fields lie behind these two, so changing their size or order moves those as
    // well.
    std::int32_t baud_rate_ = 0;   // serial line speed, bits per second
    std::uint8_t unit_option_ = 0; // agent-defined unit option
};
