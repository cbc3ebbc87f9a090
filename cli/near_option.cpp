#include "near_option.h"

#include "printable.h"

#include <algorithm>
#include <cctype>

namespace cli {

namespace {

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The part that says something: what follows the leading dashes.
std::size_t body_size(const std::string& name) {
    const std::size_t start = name.find_first_not_of('-');
    return start == std::string::npos ? 0 : name.size() - start;
}

} // namespace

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

std::string near_name(const std::string& typed, const std::vector<std::string>& known) {
    constexpr std::size_t kNear = 2;
    constexpr std::size_t kLeast = 3; // a shorter name begins too many words to be meant
    for (const std::string& name : known) {
        if (lower(name) == lower(typed)) return name;
    }
    if (body_size(typed) > 0) {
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
        // "X" is one edit from "N" and from any other letter: that says nothing.
        if (distance < best && distance < name.size()) {
            best = distance;
            nearest = name;
        }
    }
    if (!nearest.empty()) return nearest;
    std::string longest;
    for (const std::string& name : known) {
        if (body_size(name) >= kLeast && name.size() < typed.size() &&
            typed.compare(0, name.size(), name) == 0 && name.size() > longest.size()) {
            longest = name;
        }
    }
    return longest;
}

std::string near_option(const std::string& typed, const std::vector<std::string>& known) {
    return near_name(typed, known);
}

std::string did_you_mean(const std::string& typed, const std::vector<std::string>& known) {
    const std::string meant = near_name(typed, known);
    return meant.empty() ? "" : " (did you mean \"" + printable(meant) + "\"?)";
}

} // namespace cli
