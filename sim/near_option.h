// The option a mistyped one was meant to be, for "did you mean" hints.
#pragma once

#include <string>
#include <vector>

namespace unit_sim {

// Levenshtein distance between two strings.
std::size_t edit_distance(const std::string& a, const std::string& b);

// The option `given` was most likely meant for: the only one it begins, else the
// nearest within an edit distance of 2 (the first of those in `known` on a tie);
// empty when none is near.
std::string near_option(const std::string& given, const std::vector<std::string>& known);

} // namespace unit_sim
