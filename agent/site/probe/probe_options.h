// The serial settings `site-agent probe` tries: the values of --baud, --parity
// and --stop-bits (comma-separated lists, repeated options adding up, or `all`),
// their defaults, the order of the tries and what a scan left untried.
#pragma once

#include <string>
#include <vector>

#include "probe/line_scan.h"

namespace site {

// What the probe command was given.
struct ProbeOptions {
    std::string plugin;
    std::string port;
    std::vector<long> bauds;     // in the order to try; empty: the device's own
    std::vector<char> parities;  // 'N', 'E', 'O'
    std::vector<int> stop_bits;  // 1, 2
    int first_address = 1;
    int last_address = 247;
    int timeout_ms = 100;        // per try, beyond the request's wire time
    bool first = false;          // stop at the first unit that gives its registers
};

// What `all` stands for, in the order it is tried: the common settings first.
inline constexpr long kAllBauds[] = {9600, 19200, 38400, 57600, 115200, 4800, 2400, 1200};
inline constexpr char kAllParities[] = {'N', 'E', 'O'};
inline constexpr int kAllStopBits[] = {1, 2};
// Tried at every setting before the rest of the range: the address units leave
// the factory with.
inline constexpr int kLikelyAddresses[] = {1};

// One value of the option: items are added after those already in the list, each
// at most once. On a bad or empty item: false, and one line naming it in `error`.
bool add_bauds(const std::string& text, std::vector<long>& bauds, std::string& error);
// none, even, odd, or N, E, O; in either case.
bool add_parities(const std::string& text, std::vector<char>& parities, std::string& error);
bool add_stop_bits(const std::string& text, std::vector<int>& stop_bits, std::string& error);

// The defaults of what was not given: parity none, then even; one stop bit. The
// baud rates stay empty: the device's own is known only once it is loaded.
void default_probe_lists(ProbeOptions& options);

// The lists a scan works through, none of them empty.
struct ProbeLists {
    std::vector<long> bauds;
    std::vector<char> parities;
    std::vector<int> stop_bits;
};

// The options' lists, with the device's baud rate when none was given.
ProbeLists lists_to_try(const ProbeOptions& options, long device_baud);

// Every combination: by baud rate, then parity, then stop bits, each list in its order.
std::vector<SerialSetting> combinations(const ProbeLists& lists);

// The settings tried, shortly: "9600 19200 Bd, 8N1 8E1".
std::string tried_text(const ProbeLists& lists);

// What the `all` of each option would try besides, with the option: "1200 2400
// Bd (--baud all), parity O (--parity all), stop bits 2 (--stop-bits 2)"; empty
// when every one was tried.
std::string untried_text(const ProbeLists& lists);

} // namespace site
