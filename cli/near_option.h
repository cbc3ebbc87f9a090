// The name a person most likely meant when they typed one that does not exist:
// an option, a command, a configuration key or one of a list of values.
#pragma once

#include <string>
#include <vector>

namespace cli {

// Levenshtein distance: insertions, deletions and substitutions of one character.
std::size_t edit_distance(const std::string& a, const std::string& b);

// The known name that `typed` is but for letter case; else the one it begins (if
// it begins just one); else the nearest within two edits (the first of equals)
// and fewer edits than the name has characters; else the longest that `typed`
// begins with, at least three characters ("baudrate": "baud"); "" when none is
// near. Leading dashes alone begin nothing.
std::string near_name(const std::string& typed, const std::vector<std::string>& known);

// The same for an option: "--" alone says nothing.
std::string near_option(const std::string& typed, const std::vector<std::string>& known);

// " (did you mean \"NAME\"?)" for the near name (its control characters escaped),
// "" when none is near: the end of a refusal of `typed`.
std::string did_you_mean(const std::string& typed, const std::vector<std::string>& known);

} // namespace cli
