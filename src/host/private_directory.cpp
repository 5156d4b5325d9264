/*
 * Tests file type, owner and mode in that order and reports the first rule broken.
 */
#include "host/private_directory.h"

#include <unistd.h>

namespace tovik::host {

privacy_fault private_directory_fault(const struct stat& info) {
    if (S_ISLNK(info.st_mode)) {
        return privacy_fault::link;
    }
    if (!S_ISDIR(info.st_mode)) {
        return privacy_fault::not_directory;
    }
    if (info.st_uid != geteuid()) {
        return privacy_fault::other_owner;
    }
    // One bit is enough: 0710 fails, 0700 passes.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return privacy_fault::open_to_others;
    }
    return privacy_fault::none;
}

bool is_private(const std::string& path) {
    struct stat info {};
    // When lstat fails, as for a missing path, the answer is false.
    return lstat(path.c_str(), &info) == 0 && is_private(info);
}

} // namespace tovik::host
