// Manual pages in the man macros, made from the programs' own option tables so
// that a page says what -h says.
#pragma once

#include <string>

namespace man {

// Text as roff shows it: backslashes and hyphens escaped, and a line that
// starts with a control character kept as text.
std::string text(const std::string& plain);

// Lines shown as they are (.nf), such as a usage.
std::string verbatim(const std::string& lines);

// One option: its name in bold, its value in italics, its meaning below.
std::string option(const std::string& name, const char* value, const std::string& meaning);

// Writes `page` to `path`; false with a line on standard error if it cannot.
bool write(const char* program, const char* path, const std::string& page);

} // namespace man
