/*
 * Turns the comma-separated text of the three list options into value lists, and such lists into
 * the settings to try and the texts that describe them. Each add_ function hands add_items a check
 * for one item; add_items splits the text, expands `all` and puts the option's name in front of
 * the error. Values are appended and duplicates dropped, so a repeated option accumulates and the
 * order given is the order tried. lists_to_try fills whatever is still empty; combinations and the
 * two text functions then read the lists without changing them.
 */
#include "probe/probe_options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "config/site_config.h"
#include "near_option.h"

namespace site {

namespace {

template <typename T>
bool holds(const std::vector<T>& list, T value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// A value already present keeps its earlier place, so "1200,all" puts 1200 first and `all` adds
// the other seven rates behind it.
template <typename T>
void add_once(std::vector<T>& list, T value) {
    if (!holds(list, value)) list.push_back(value);
}

std::string lower(std::string text) {
    // tolower is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the cast before the call.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Splits `text` at commas and hands each item to `add`, which says what is wrong
// with it (empty: nothing). `all` adds `everything`.
template <typename T, std::size_t N, typename Add>
bool add_items(const char* option, const std::string& text, const T (&everything)[N],
               std::vector<T>& list, std::string& error, Add add) {
    std::size_t begin = 0;
    for (;;) {
        const std::size_t comma = text.find(',', begin);
        const std::string item =
            text.substr(begin, comma == std::string::npos ? comma : comma - begin);
        // Catches an empty text, a doubled comma and a trailing one. For "9600," begin becomes 5,
        // the size of the text, where substr still gives an empty string and does not throw.
        if (item.empty()) {
            error = std::string(option) + ": \"" + text + "\" has an empty item";
            return false;
        }
        // Tested before `add` is called, so the check of a single item never sees `all`.
        if (lower(item) == "all") {
            for (T value : everything) add_once(list, value);
        } else if (const std::string problem = add(item); !problem.empty()) {
            // Items before the bad one have been added by now and stay in the caller's list.
            error = std::string(option) + ": \"" + item + "\" " + problem;
            return false;
        }
        if (comma == std::string::npos) return true;
        begin = comma + 1;
    }
}

bool parse_number(const std::string& text, long& out) {
    // Nine digits at most keep the value within a 32-bit long. The test of the first character
    // refuses the leading blank or sign that strtol would accept, as in " 9600" or "+9600".
    if (text.empty() || text.size() > 9 || !std::isdigit(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 10);
    // Anything left after the digits fails here: "96k" stops at the k. `out` has been written even
    // then, so it means something only when the result is true.
    return errno == 0 && *end == '\0';
}

template <typename T>
std::string joined(const std::vector<T>& values) {
    std::string text;
    // Meant for numbers: std::to_string would print the parity 'N' as 78, which is why
    // untried_text joins its parities itself.
    for (T value : values) text += (text.empty() ? "" : " ") + std::to_string(value);
    return text;
}

std::string frame_text(char parity, int stop_bits) {
    return std::to_string(kScanDataBits) + parity + std::to_string(stop_bits);
}

} // namespace

bool add_bauds(const std::string& text, std::vector<long>& bauds, std::string& error) {
    return add_items("--baud", text, kAllBauds, bauds, error, [&](const std::string& item) {
        long baud = 0;
        if (!parse_number(item, baud) || !is_supported_baud(baud)) {
            // The return type of the lambda is deduced, so both returns have to be std::string; a
            // bare literal here would not compile beside the other.
            return std::string(
                "is not a supported speed (a standard rate from 1200 to 921600 Bd, or all)");
        }
        add_once(bauds, baud);
        return std::string();
    });
}

bool add_parities(const std::string& text, std::vector<char>& parities, std::string& error) {
    return add_items("--parity", text, kAllParities, parities, error, [&](const std::string& item) {
        const std::string word = lower(item);
        char parity = 'N';
        // Single letters are settled here and stored in upper case, the form kAllParities uses, so
        // that add_once recognises "n" and "N" as the same value.
        if (word == "n" || word == "e" || word == "o") {
            parity = static_cast<char>(std::toupper(word[0]));
        } else if (!parse_parity(word, parity)) {
            return "should be none, even or odd (N, E, O), or all" +
                   cli::did_you_mean(word, {"none", "even", "odd", "all"});
        }
        add_once(parities, parity);
        return std::string();
    });
}

bool add_stop_bits(const std::string& text, std::vector<int>& stop_bits, std::string& error) {
    return add_items("--stop-bits", text, kAllStopBits, stop_bits, error,
                     [&](const std::string& item) {
                         // Compared as text, so "01" or "1.0" is refused as well.
                         if (item != "1" && item != "2") {
                             return std::string("should be 1, 2 or all");
                         }
                         add_once(stop_bits, item == "1" ? 1 : 2);
                         return std::string();
                     });
}

void default_probe_lists(ProbeOptions& options) {
    // Only an empty list is filled, so a given value is never overridden and a second call changes
    // nothing.
    if (options.parities.empty()) options.parities = {'N', 'E'};
    if (options.stop_bits.empty()) options.stop_bits = {1};
}

ProbeLists lists_to_try(const ProbeOptions& options, long device_baud) {
    // The defaults go into a copy, so the caller's options still show what was really given.
    ProbeOptions given = options;
    default_probe_lists(given);
    ProbeLists lists{given.bauds, given.parities, given.stop_bits};
    if (lists.bauds.empty()) lists.bauds.push_back(device_baud);
    return lists;
}

// The number of settings is the product of the list sizes: two rates, two parities and one stop
// bit give four. One empty list would give none.
std::vector<SerialSetting> combinations(const ProbeLists& lists) {
    std::vector<SerialSetting> settings;
    for (long baud : lists.bauds) {
        for (char parity : lists.parities) {
            for (int stop_bits : lists.stop_bits) settings.push_back({baud, parity, stop_bits});
        }
    }
    return settings;
}

std::string tried_text(const ProbeLists& lists) {
    std::string frames;
    for (char parity : lists.parities) {
        for (int stop_bits : lists.stop_bits) {
            frames += (frames.empty() ? "" : " ") + frame_text(parity, stop_bits);
        }
    }
    return joined(lists.bauds) + " Bd, " + frames;
}

std::string untried_text(const ProbeLists& lists) {
    std::vector<long> bauds(std::begin(kAllBauds), std::end(kAllBauds));
    // kAllBauds is in the order of trying, 9600 first; the text lists the rates in ascending
    // order.
    std::sort(bauds.begin(), bauds.end());
    bauds.erase(std::remove_if(bauds.begin(), bauds.end(),
                               [&](long baud) { return holds(lists.bauds, baud); }),
                bauds.end());
    std::string parities;
    for (char parity : kAllParities) {
        if (holds(lists.parities, parity)) continue;
        parities += (parities.empty() ? "" : " ") + std::string(1, parity);
    }
    std::vector<int> stop_bits;
    for (int bits : kAllStopBits) {
        if (!holds(lists.stop_bits, bits)) stop_bits.push_back(bits);
    }
    std::vector<std::string> parts;
    if (!bauds.empty()) parts.push_back(joined(bauds) + " Bd (--baud all)");
    if (!parities.empty()) parts.push_back("parity " + parities + " (--parity all)");
    if (!stop_bits.empty()) {
        // With 1 tried, only 2 is missing, and the text suggests "--stop-bits 2", which does not
        // repeat the tries already made. `all` appears only if the list given was empty.
        parts.push_back("stop bits " + joined(stop_bits) + " (--stop-bits " +
                        (stop_bits.size() == 1 ? std::to_string(stop_bits[0]) : "all") + ")");
    }
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

} // namespace site
