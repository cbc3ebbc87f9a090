// The site configuration of site-agent: serial lines and the units polled on them.
// The format, with every key and its default, is shown at the top of site_config.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

namespace site {

// Whether an answer that completes sooner than the wire allows is refused.
// Auto: on a serial port, not on a pseudo-terminal, which has no wire to time.
enum class AnswerTimeCheck { Auto, Held, Off };

struct LineConfig {
    std::string name;
    std::string port;             // device path; /dev/serial/by-id/... stays stable
    long baud = 0;                // bits per second; 0: the device's own baud_rate_
    char parity = 'N';            // 'N', 'E' or 'O'
    int data_bits = 8;
    int stop_bits = 1;
    int response_timeout_ms = 500; // first byte of the answer
    int byte_timeout_ms = 100;     // between two bytes of an answer; 0: none
    int pause_ms = 5;              // silence kept between two requests
    bool rs485 = false;            // kernel RS-485 mode (TIOCSRS485)
    bool echo = false;             // the adapter hands every request back before the answer
    int retries = 2;               // a lost or garbled answer is asked for again this often
    bool adaptive_timeout = true;  // wait after each unit's answer times; false: the full timeout
    // An answer sooner than its wire time is no answer to the read.
    AnswerTimeCheck answer_time_check = AnswerTimeCheck::Auto;
};

struct UnitConfig {
    std::size_t line = 0;           // index into SiteConfig::lines
    int address = 0;                // Modbus slave address, 1..247
    std::uint32_t data_id = 0;      // the device's data id, unique in the site
    long interval_ms = 1000;        // poll interval
    long backoff_max_ms = 60000;    // cap of the doubled interval of a failing unit
    Json::Value settings{Json::objectValue}; // handed to the device's InitSetting
};

struct SiteConfig {
    std::vector<LineConfig> lines;
    std::vector<UnitConfig> units;
    // "history_journal": "delete": SQLite's rollback journal, for file systems without WAL
    bool history_rollback_journal = false;
};

bool is_supported_baud(long baud);
// "none", "even", "odd" <-> 'N', 'E', 'O'.
bool parse_parity(const std::string& name, char& parity);
const char* parity_name(char parity);

// Reads and checks the configuration file. Every problem found is added to
// `problems` as one line naming the file, the place and the value; `config` is
// only meaningful when the result is true.
bool load_site_config(const std::string& path, SiteConfig& config,
                      std::vector<std::string>& problems);

// The same for text already in memory; `origin` names it in the problems.
bool parse_site_config(const std::string& text, const std::string& origin, SiteConfig& config,
                       std::vector<std::string>& problems);

} // namespace site
