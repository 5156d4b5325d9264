// The rule for a directory that holds what the browser reads back and
// trusts (its scratch directories and C:\Swap): a directory, not a link,
// owned by the user, that neither its group nor other users may read, write
// or enter.
#pragma once

#include <string>
#include <sys/stat.h>

namespace tovik::host {

// Why a directory breaks the rule; `none` when it keeps it.
enum class privacy_fault { none, link, not_directory, other_owner, open_to_others };

// The rule on `info` as lstat gives it, or as fstat gives it for a
// descriptor opened with O_NOFOLLOW.
privacy_fault private_directory_fault(const struct stat& info);

inline bool is_private(const struct stat& info) {
    return private_directory_fault(info) == privacy_fault::none;
}

// The rule on what stands at `path` itself: a link there is not followed.
bool is_private(const std::string& path);

} // namespace tovik::host
