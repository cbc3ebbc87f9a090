// The scan of `site-agent probe`: one read at every combination of serial
// settings and address, with a short timeout, to find who answers on a line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/stop_signal.h"
#include "line/exchange_failure.h"

namespace site {

struct SerialSetting {
    long baud = 9600;
    char parity = 'N';
    int stop_bits = 1;
};

bool operator==(const SerialSetting& a, const SerialSetting& b);

// "9600 8N1"
std::string setting_text(const SerialSetting& setting);

struct ScanPlan {
    std::string port;
    std::vector<SerialSetting> settings;
    int first_address = 1;
    int last_address = 247;
    int timeout_ms = 100; // beyond the request's own wire time
    int start = 0x0100;   // the read to try: what the device reads first
    int count = 35;
    // Tried at every setting before the rest of the range: where a unit most
    // likely is, so that a scan of many settings finds it in its first seconds.
    std::vector<int> likely_addresses;
    bool first = false; // stop at the first unit that gives its registers
};

struct ScanAnswer {
    SerialSetting setting;
    int address = 0;
    std::chrono::microseconds took{0}; // the exchange's time
    std::string exception; // empty: registers came back; else the exception's words
};

// An answer that came after its try had given up: the unit is there, but slow.
struct LateScanAnswer {
    SerialSetting setting;
    int address = 0;
    std::chrono::microseconds late{0}; // beyond the exchange's wire time
};

struct ScanResult {
    std::vector<ScanAnswer> answers;
    std::vector<LateScanAnswer> late;
    unsigned long tries = 0;
    unsigned long total = 0;
    unsigned long failures[kFailureKinds] = {};
    bool echo = false;          // the line handed back our requests: it needs "echo": true
    bool stopped = false;       // by a stop request before the end
    bool first_found = false;   // ended at the first unit found, as the plan asked
    std::string line_error;     // the port could not be opened, or was lost
};

// Who hears of the scan as it goes: the scan knows nothing of how it is shown.
class ScanListener {
public:
    virtual ~ScanListener() = default;
    // After every try, at `setting`; `result` holds it already.
    virtual void tried(const ScanResult& result, const SerialSetting& setting) = 0;
    // The end of the scan.
    virtual void finish(const ScanResult& result) = 0;
};

// Tries every setting of the plan in its order, at every address of the range,
// the likely addresses at every setting first; `listener` hears of every try and
// of the end.
ScanResult scan_line(const ScanPlan& plan, StopSignal& stop, ScanListener& listener);

// The scan always sends 8 data bits.
inline constexpr int kScanDataBits = 8;
// Silence kept before every request (the configuration's default pause); the
// answer times do not include it.
inline constexpr int kScanPauseMs = 5;

} // namespace site
