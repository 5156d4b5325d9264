/*
 * Gives a test a directory of its own under the system's temporary directory, and removes it with
 * its contents when the object goes. Paths passed in are relative to that root, and the makers
 * return the full path.
 */
#include "temp_tree.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tovik::test {

temp_tree::temp_tree() {
    // mkdtemp() replaces the X's in place, so `pattern` holds the real name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "tovik-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary directory");
    }
    root_ = pattern;
}

temp_tree::~temp_tree() {
    // Errors are collected and dropped, as a destructor must not throw.
    std::error_code ignored;
    // Make everything removable again first: tests make read-only entries.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // A directory gets its owner bits before increment() tries to enter it.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(root_, ignored);
}

// Missing parent directories are made, and an existing file is overwritten.
std::filesystem::path temp_tree::file(std::string_view relative, std::string_view content) {
    auto p = root_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return p;
}

std::filesystem::path temp_tree::dir(std::string_view relative) {
    auto p = root_ / relative;
    std::filesystem::create_directories(p);
    return p;
}

std::filesystem::path temp_tree::private_dir(std::string_view relative) {
    auto p = dir(relative);
    // Replaces the mode, leaving group and others no access.
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    return p;
}

std::string temp_tree::read(std::string_view relative) const {
    return read_file(root_ / relative);
}

bool temp_tree::exists(std::string_view relative) const {
    std::error_code ignored;
    // The link itself is examined, so a dangling symbolic link counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(root_ / relative, ignored));
}

// A file that can't be opened reads as an empty string, just like an empty file.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

} // namespace tovik::test
