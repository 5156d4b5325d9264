#include "dos/names.h"

#include "dos/codepage.h"

namespace tovik::host {

namespace {

// The width of a part as DOS names have it: 8 characters, 3 for the
// extension.
constexpr std::size_t name_width = 8;
constexpr std::size_t extension_width = 3;

// A name or pattern split at its last dot; `dotted` when it has one.
struct name_parts {
    std::string_view name;
    std::string_view extension;
    bool dotted = false;
};

name_parts split_at_last_dot(std::string_view text) {
    std::size_t dot = text.rfind('.');
    if (dot == std::string_view::npos) {
        return {text, {}, false};
    }
    return {text.substr(0, dot), text.substr(dot + 1), true};
}

bool all_of(std::string_view text, char c) {
    return !text.empty() && text.find_first_not_of(c) == std::string_view::npos;
}

// Matches one part of a name against one part of a pattern.
bool match_part(std::string_view pattern, std::string_view part, std::size_t width) {
    // The run of "?" that ends the pattern may match fewer characters.
    std::size_t last_other = pattern.find_last_not_of('?');
    std::size_t body = last_other == std::string_view::npos ? 0 : last_other + 1;
    std::size_t trailing = pattern.size() - body;
    bool fills = trailing > 0 && pattern.size() >= width;
    std::string_view head = pattern.substr(0, body);

    // Backtracking over the stars of the head; at the end of the head the
    // rest of the part must be what the trailing "?" run allows.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (true) {
        if (p == head.size()) {
            std::size_t rest = part.size() - n;
            if (fills || rest <= trailing) {
                return true;
            }
            // Too much left for the "?" run: a star may take more.
        } else if (head[p] == '*') {
            star = p++;
            resume = n;
            continue;
        } else if (n < part.size() &&
                   (head[p] == '?' || dos_lower(head[p]) == dos_lower(part[n]))) {
            ++p;
            ++n;
            continue;
        }
        if (star == std::string_view::npos || resume >= part.size()) {
            return false;
        }
        p = star + 1;
        n = ++resume;
    }
}

// Whether a part of a pattern matches any part at all, the empty one too.
bool matches_any_part(std::string_view pattern, std::size_t width) {
    return all_of(pattern, '*') || (all_of(pattern, '?') && pattern.size() >= width);
}

std::string rename_part(std::string_view pattern, std::string_view part) {
    std::string result;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '*') {
            if (i < part.size()) {
                result += part.substr(i);
            }
            // A star consumes the rest of the part; what follows it in the
            // pattern is appended only when it is not another wildcard.
            for (std::size_t k = i + 1; k < pattern.size(); ++k) {
                if (pattern[k] != '*' && pattern[k] != '?') {
                    result += pattern[k];
                }
            }
            return result;
        }
        if (pattern[i] == '?') {
            if (i < part.size()) {
                result += part[i];
            }
        } else {
            result += pattern[i];
        }
    }
    return result;
}

} // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (dos_lower(a[i]) != dos_lower(b[i])) {
            return false;
        }
    }
    return true;
}

int compare_ignoring_case(std::string_view a, std::string_view b) {
    std::size_t common = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < common; ++i) {
        auto x = static_cast<unsigned char>(dos_lower(a[i]));
        auto y = static_cast<unsigned char>(dos_lower(b[i]));
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return 0;
}

int compare_names(std::string_view a, std::string_view b) {
    if (int c = compare_ignoring_case(a, b); c != 0) {
        return c;
    }
    int exact = a.compare(b);
    return exact < 0 ? -1 : (exact > 0 ? 1 : 0);
}

std::string_view extension_of(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    return name.substr(dot + 1);
}

bool has_wildcards(std::string_view text) {
    return text.find_first_of("*?") != std::string_view::npos;
}

bool matches_pattern(std::string_view pattern, std::string_view name) {
    if (pattern == "*") {
        return true;
    }
    name_parts wanted = split_at_last_dot(pattern);
    name_parts parts = split_at_last_dot(name);
    return match_part(wanted.name, parts.name, name_width) &&
           match_part(wanted.extension, parts.extension, extension_width);
}

bool matches_every_name(std::string_view pattern) {
    if (pattern == "*") {
        return true;
    }
    name_parts wanted = split_at_last_dot(pattern);
    return wanted.dotted && matches_any_part(wanted.name, name_width) &&
           matches_any_part(wanted.extension, extension_width);
}

std::string apply_rename_pattern(std::string_view pattern, std::string_view name) {
    std::size_t pattern_dot = pattern.rfind('.');
    std::size_t name_dot = name.rfind('.');
    std::string_view name_base = name.substr(0, name_dot);
    std::string_view name_extension =
        name_dot == std::string_view::npos ? std::string_view{} : name.substr(name_dot + 1);
    if (pattern_dot == std::string_view::npos) {
        // "*" alone keeps the whole name, extension included.
        return pattern == "*" ? std::string(name) : rename_part(pattern, name_base);
    }
    std::string base = rename_part(pattern.substr(0, pattern_dot), name_base);
    std::string extension = rename_part(pattern.substr(pattern_dot + 1), name_extension);
    return extension.empty() ? base : base + "." + extension;
}

} // namespace tovik::host
