/*
 * Performs a polling round by hand, without the plug-in, to give a lower bound for its timing. One
 * version only copies the blocks, reads the clock and prints; the other also makes the agent calls
 * in order on its device, filling the record before publishing and storing it.
 */
#include "bare_round.h"

#include <cstring>
#include <iostream>

#include "compact_time.h"

void run_bare_round(BareRound& round) {
    for (int block = 0; block < kKpxBlockCount; ++block) {
        std::memcpy(round.record.blocks[block], round.payload, kKpxBlockBytes);
        // Each copy is a separate answer: keep the compiler from merging them.
        asm volatile("" : : "r"(&round.record) : "memory");
    }
    round.last_update = boost::posix_time::second_clock::local_time();
    std::cout << "rvSize is " << std::size_t{0} << std::endl;
}

void run_bare_agent_round(BareAgentDevice& device) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&device.record);
    // The qualified name calls the base version directly, without virtual dispatch.
    device.SMDSPDevice::RefreshStatus();
    device.modbus_read_registers(0x0100, kKpxBlockRegisters);
    for (int block = 0; block < kKpxBlockCount; ++block) {
        std::memcpy(device.record.blocks[block], device.payload_, kKpxBlockBytes);
        asm volatile("" : : "r"(&device.record) : "memory");
        // The first read went out before the loop, so the last copy asks for nothing: block 0
        // requests 0x0200, and block 10 requests 0x0C00.
        if (block + 1 < kKpxBlockCount) {
            device.modbus_read_registers((block + 2) << 8, kKpxBlockRegisters);
        }
    }
    device.last_update_ = boost::posix_time::second_clock::local_time();
    const TTime stamp = get_ttime(device.last_update_);
    // The stamp must be in the record before SendSP, since bytes points at the record itself.
    std::memcpy(&device.record.round_time, &stamp, sizeof stamp);
    device.SMDVDevice::SendSP(kKpxRecordTypeId, bytes, sizeof device.record, false);
    device.SMDVDevice::Reset();
    std::cout << "rvSize is " << device.pending_rules_.size() << std::endl;
    device.DoBatchCheckThreshold(device.pending_rules_);
    device.SaveDeviceHistory(bytes, sizeof device.record);
}
