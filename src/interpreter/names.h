// DOS names as the interpreter's commands speak of them: the DOS layer's
// case, comparison and wildcards, under the interpreter's own names.
#pragma once

#include <string>
#include <string_view>

#include "dos/codepage.h"
#include "dos/names.h"

namespace tovik::interpreter {

inline char lower_dos(char c) {
    return host::dos_lower(c);
}
inline char upper_dos(char c) {
    return host::dos_upper(c);
}
inline std::string lower_dos(std::string_view text) {
    return host::dos_lower(text);
}
inline std::string upper_dos(std::string_view text) {
    return host::dos_upper(text);
}

using host::apply_rename_pattern;
using host::compare_ignoring_case;
using host::compare_names;
using host::equal_ignoring_case;
using host::extension_of;
using host::has_wildcards;
using host::matches_every_name;
using host::matches_pattern;

} // namespace tovik::interpreter
