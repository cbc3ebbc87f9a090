// Outside text put in a message: a control character in a key, a name or a
// parser's quote of the input would break the message's line or move the
// terminal's cursor, so it is written as an escape instead.
#pragma once

#include <string>

namespace cli {

// `text` with each control character (below 0x20, and 0x7f) as a JSON escape:
// "\r", "\t", "\u0000"; every other byte as it is.
std::string printable(const std::string& text);

} // namespace cli
