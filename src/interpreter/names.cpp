/*
 * Compares, matches and renames file names by DOS rules. Case folding is handed to the host code
 * page functions, and the comparisons and the wildcard matcher all go through it, so they agree on
 * which letters are equal. Matching tries a plain wildcard match first and then the special
 * meanings of a trailing ".*" or "."; renaming splits pattern and name at their last dots and
 * fills in each half separately.
 */
#include "interpreter/names.h"

#include "host/codepage.h"

namespace tovik::interpreter {

namespace {

// Matches the whole name without recursion, remembering only the latest star. For "a*c" and
// "abcbc" the star first takes "b", the first "c" matches too early, and the star is widened until
// the last "c" ends both.
bool glob(std::string_view pattern, std::string_view name) {
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || lower_dos(pattern[p]) == lower_dos(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            // Gives the star one more character and tries again from there. Since resume only
            // grows, the loop ends.
            n = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over match nothing; any other character left over, "?" included, makes the match
    // fail.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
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

char lower_dos(char c) {
    return host::dos_lower(c);
}

char upper_dos(char c) {
    return host::dos_upper(c);
}

std::string lower_dos(std::string_view text) {
    return host::dos_lower(text);
}

std::string upper_dos(std::string_view text) {
    return host::dos_upper(text);
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower_dos(a[i]) != lower_dos(b[i])) {
            return false;
        }
    }
    return true;
}

int compare_ignoring_case(std::string_view a, std::string_view b) {
    std::size_t common = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < common; ++i) {
        // Unsigned, so that code page characters from 128 up sort after ASCII where char is
        // signed.
        auto x = static_cast<unsigned char>(lower_dos(a[i]));
        auto y = static_cast<unsigned char>(lower_dos(b[i]));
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
    // Breaks ties by exact bytes: "README" and "readme" get a fixed order, and 0 means identical
    // names.
    int exact = a.compare(b);
    return exact < 0 ? -1 : (exact > 0 ? 1 : 0);
}

std::string_view extension_of(std::string_view name) {
    std::size_t dot = name.rfind('.');
    // A leading dot starts a name, not an extension: ".profile" has none.
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    return name.substr(dot + 1);
}

bool has_wildcards(std::string_view text) {
    return text.find_first_of("*?") != std::string_view::npos;
}

bool matches_pattern(std::string_view pattern, std::string_view name) {
    // "*.*" must be caught here, as the matcher would demand a dot and miss "readme".
    if (pattern == "*" || pattern == "*.*") {
        return true;
    }
    if (glob(pattern, name)) {
        return true;
    }
    // Lets "read.*" match "read", which has no dot, by trying the pattern without its last two
    // characters.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
        return glob(pattern.substr(0, pattern.size() - 2), name);
    }
    // A final dot asks for names without an extension: "*." matches "readme" but not "a.txt".
    if (pattern.size() >= 2 && pattern.back() == '.' && name.find('.') == std::string_view::npos) {
        return glob(pattern.substr(0, pattern.size() - 1), name);
    }
    return false;
}

// "*.bak" turns "notes.txt" into "notes.bak". A pattern without a dot, other than "*", drops the
// old extension: "new" gives just "new".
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
    // No dot is left hanging when the extension is empty, so "*.*" keeps "readme" as it is.
    return extension.empty() ? base : base + "." + extension;
}

} // namespace tovik::interpreter
