// The option a person most likely meant when they typed one that does not exist.
#pragma once

#include <string>
#include <vector>

namespace cli {

// Levenshtein distance: insertions, deletions and substitutions of one character.
std::size_t edit_distance(const std::string& a, const std::string& b);

// The known option that `typed` begins (if it begins just one), else the nearest
// one within two edits (the first of equals); "" when none is near.
std::string near_option(const std::string& typed, const std::vector<std::string>& known);

} // namespace cli
