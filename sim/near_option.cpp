/*
 * Finds a hint for a mistyped option in two passes over the known ones: first a single completion
 * of the text, then the smallest edit_distance().
 */
#include "near_option.h"

#include <algorithm>

namespace unit_sim {

namespace {
constexpr std::size_t kNearDistance = 2;
}

std::size_t edit_distance(const std::string& a, const std::string& b) {
    // One row of the dynamic programme at a time.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // row[j] still holds the previous row's value here; it is saved because it becomes the
            // diagonal of the next column.
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                               diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string near_option(const std::string& given, const std::vector<std::string>& known) {
    std::string prefixed;
    int prefix_count = 0;
    for (const std::string& option : known) {
        if (option.size() > given.size() && option.compare(0, given.size(), given) == 0) {
            prefixed = option;
            ++prefix_count;
        }
    }
    // Several completions settle nothing, so the distance then decides among all options.
    if (prefix_count == 1) return prefixed;
    std::string nearest;
    // Starts one past the limit, so a distance of 3 is never taken, while --sed finds --seed at
    // distance 1.
    std::size_t best = kNearDistance + 1;
    for (const std::string& option : known) {
        const std::size_t distance = edit_distance(given, option);
        if (distance < best) {
            best = distance;
            nearest = option;
        }
    }
    return nearest;
}

} // namespace unit_sim
