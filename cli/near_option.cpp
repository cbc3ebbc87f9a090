#include "near_option.h"

#include <algorithm>

namespace cli {

std::size_t edit_distance(const std::string& a, const std::string& b) {
    // One row of the table at a time: row[j] is the distance of a's prefix to b[0, j).
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string near_option(const std::string& typed, const std::vector<std::string>& known) {
    constexpr std::size_t kNear = 2;
    // "--" alone begins every option and says nothing.
    if (typed.size() > 2) {
        std::string begun;
        int begins = 0;
        for (const std::string& name : known) {
            if (name.size() > typed.size() && name.compare(0, typed.size(), typed) == 0) {
                begun = name;
                ++begins;
            }
        }
        if (begins == 1) return begun;
    }
    std::string nearest;
    std::size_t best = kNear + 1;
    for (const std::string& name : known) {
        const std::size_t distance = edit_distance(typed, name);
        if (distance < best) {
            best = distance;
            nearest = name;
        }
    }
    return nearest;
}

} // namespace cli
