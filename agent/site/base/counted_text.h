// A count with its noun, singular or plural: "1 round", "2 rounds".
#pragma once

#include <string>

namespace site {

// `plural` when the noun does not just take an "s" ("1 entry", "2 entries").
inline std::string counted(unsigned long long count, const std::string& noun,
                           const std::string& plural = "") {
    return std::to_string(count) + " " +
           (count == 1 ? noun : plural.empty() ? noun + "s" : plural);
}

} // namespace site
