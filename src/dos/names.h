// DOS names in code page 437: case, comparison, wildcards.
#pragma once

#include <string>
#include <string_view>

namespace tovik::host {

// Case, as the code page folds it: the letters A to Z only.
bool equal_ignoring_case(std::string_view a, std::string_view b);

// Orders texts without regard to case: negative, 0 or positive.
int compare_ignoring_case(std::string_view a, std::string_view b);

// Orders names without regard to case; names that differ only in case
// are then ordered by their characters, so that the order is total.
int compare_names(std::string_view a, std::string_view b);

// The extension of a name: what follows its last dot (a leading dot does
// not start one). Empty when there is none.
std::string_view extension_of(std::string_view name);

bool has_wildcards(std::string_view text);

// Matches a name against a pattern as DOS does, without regard to case.
// Name and pattern are split at their last dot into a name part and an
// extension; each part is matched on its own, so no wildcard matches that
// dot. In a part, "*" matches any run of characters (what follows it in
// the part must still follow), "?" one character, and a run of "?" that
// ends a part also fewer, down to none; a run that fills the part as DOS
// has it (8 characters, 3 for the extension) matches any rest. A pattern
// without a dot matches names without an extension, except "*", which
// matches every name, as "*.*" and "????????.???" do.
bool matches_pattern(std::string_view pattern, std::string_view name);

// Whether a pattern matches every name whatever it is: "*", "*.*",
// "????????.???" and their like. DEL asks before it deletes with one.
bool matches_every_name(std::string_view pattern);

// The new name that a rename pattern gives to a name ("*.bak" turns
// "a.txt" into "a.bak"): in the part before the last dot and the part
// after it, "?" keeps the character in that place, "*" keeps the rest of
// the part, and any other character replaces it.
std::string apply_rename_pattern(std::string_view pattern, std::string_view name);

} // namespace tovik::host
