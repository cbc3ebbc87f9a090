#include "sim_options.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstdlib>
#include <cstring>

namespace unit_sim {

namespace {

bool parse_long(const std::string& text, long long low, long long high, long long& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high) return false;
    out = value;
    return true;
}

bool parse_probability(const std::string& text, double& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !(value >= 0.0 && value <= 1.0)) return false;
    out = value;
    return true;
}

} // namespace

bool parse_sim_options(int argc, char** argv, SimOptions& options, std::string& error) {
    static const char* const known[] = {"--link", "--address", "--seed", "--timeouts",
                                        "--exceptions", "--bad-crc", "--late", "--late-ms",
                                        "--delay-ms", "--pace"};
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            options.help = true;
            return true;
        }
        std::string value;
        const auto equals = name.find('=');
        const bool inline_value = name.rfind("--", 0) == 0 && equals != std::string::npos;
        if (inline_value) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        if (std::find(std::begin(known), std::end(known), name) == std::end(known)) {
            error = name.rfind("--", 0) == 0 ? "unknown option " + name
                                             : "unexpected argument \"" + name + "\"";
            return false;
        }
        if (!inline_value) {
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        // A value that looks like an option means the real value was left out.
        if (value.rfind("--", 0) == 0) {
            error = name + " needs a value, not the option \"" + value + "\"";
            return false;
        }
        long long number = 0;
        bool ok = true;
        if (name == "--link") {
            ok = !value.empty();
            options.link = value;
        } else if (name == "--address") {
            ok = parse_long(value, 1, 247, number);
            if (ok) options.addresses.push_back(static_cast<int>(number));
        } else if (name == "--seed") {
            ok = parse_long(value, 0, 4294967295LL, number);
            options.seed = static_cast<std::uint32_t>(number);
        } else if (name == "--timeouts") {
            ok = parse_probability(value, options.faults.timeouts);
        } else if (name == "--exceptions") {
            ok = parse_probability(value, options.faults.exceptions);
        } else if (name == "--bad-crc") {
            ok = parse_probability(value, options.faults.bad_crc);
        } else if (name == "--late") {
            ok = parse_probability(value, options.faults.late);
        } else if (name == "--late-ms") {
            ok = parse_long(value, 0, 60000, number);
            options.late_ms = static_cast<long>(number);
        } else if (name == "--delay-ms") {
            ok = parse_long(value, 0, 60000, number);
            options.delay_ms = static_cast<long>(number);
        } else { // --pace
            ok = parse_long(value, 300, 4000000, number);
            options.pace_baud = static_cast<long>(number);
        }
        if (!ok) {
            error = name + ": bad value \"" + value + "\"";
            return false;
        }
    }
    if (options.link.empty()) {
        error = "--link PATH is required";
        return false;
    }
    if (options.addresses.empty()) options.addresses.push_back(1);
    for (std::size_t i = 0; i < options.addresses.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (options.addresses[i] == options.addresses[j]) {
                error = "--address " + std::to_string(options.addresses[i]) + " given twice";
                return false;
            }
        }
    }
    const FaultRates& f = options.faults;
    if (f.timeouts + f.exceptions + f.bad_crc + f.late > 1.0) {
        error = "--timeouts, --exceptions, --bad-crc and --late add up to more than 1";
        return false;
    }
    return true;
}

} // namespace unit_sim
