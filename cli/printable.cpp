/*
 * Builds the escaped copy byte by byte, using JSON's short escapes where listed and four hex
 * digits for other control characters.
 */
#include "printable.h"

#include <cstdio>

namespace cli {

std::string printable(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes would otherwise compare below 0x20 and be escaped.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            shown += c;
            continue;
        }
        switch (c) {
        case '\b': shown += "\\b"; break;
        case '\f': shown += "\\f"; break;
        case '\n': shown += "\\n"; break;
        case '\r': shown += "\\r"; break;
        case '\t': shown += "\\t"; break;
        default: {
            char escape[7];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            shown += escape;
        }
        }
    }
    return shown;
}

} // namespace cli
