#include "interpreter/program_search.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

#include "host/codepage.h"
#include "host/system.h"
#include "interpreter/batch.h"
#include "interpreter/names.h"
#include "interpreter/paths.h"

namespace tovik::interpreter {

namespace {

// The names a directory is asked for, best first.
std::vector<std::string> candidates(std::string_view name) {
    std::string_view extension = extension_of(name);
    for (std::string_view own : {"COM", "EXE", "BAT"}) {
        if (equal_ignoring_case(extension, own)) {
            return {std::string(name)};
        }
    }
    std::string base(name);
    return {base + ".COM", base + ".EXE", base + ".BAT", base};
}

bool usable(const std::string& host_path) {
    if (is_batch_path(host_path)) {
        struct stat info {};
        return stat(host_path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    }
    return host::is_executable_file(host_path);
}

// ASCII case only, as DOS folds names.
bool same_name(std::string_view a, std::string_view b) {
    return equal_ignoring_case(a, b);
}

// The best of the candidates in one host directory: an earlier candidate
// wins, and for one candidate the name spelt exactly as asked.
std::optional<std::string> search_host_directory(const std::string& dir,
                                                 const std::vector<std::string>& wanted) {
    DIR* stream = opendir(dir.c_str());
    if (stream == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> exact(wanted.size());
    std::vector<std::vector<std::string>> folded(wanted.size());
    while (dirent* entry = readdir(stream)) {
        std::string_view host_name = entry->d_name;
        for (std::size_t k = 0; k < wanted.size(); ++k) {
            if (host_name == wanted[k]) {
                exact[k] = host_name;
            } else if (same_name(host_name, wanted[k])) {
                folded[k].emplace_back(host_name);
            }
        }
    }
    closedir(stream);
    std::string prefix = dir.back() == '/' ? dir : dir + "/";
    for (std::size_t k = 0; k < wanted.size(); ++k) {
        if (!exact[k].empty() && usable(prefix + exact[k])) {
            return prefix + exact[k];
        }
        std::sort(folded[k].begin(), folded[k].end());
        for (const auto& host_name : folded[k]) {
            if (usable(prefix + host_name)) {
                return prefix + host_name;
            }
        }
    }
    return std::nullopt;
}

// The entries of PATH that are searched: absolute host directories only.
// An empty entry, "." or any relative one would stand for the current
// directory, which is searched last of all and never ahead of PATH.
std::vector<std::string> search_path() {
    const char* value = std::getenv("PATH");
    std::string list = value != nullptr ? value : "/usr/local/bin:/usr/bin:/bin";
    std::vector<std::string> dirs;
    for (std::string_view dir : host::split_at(list, ':')) {
        if (!dir.empty() && dir[0] == '/') {
            dirs.emplace_back(dir);
        }
    }
    return dirs;
}

std::optional<std::string> search_dos_directory(std::string_view directory,
                                                const std::vector<std::string>& wanted) {
    // The DOS layer finds names without regard to case, and aliases.
    for (const auto& name : wanted) {
        if (auto host_path = host_path_of(join_dos(directory, name));
            host_path && usable(*host_path)) {
            return host_path;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> find_program(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
        return std::nullopt;
    }
    if (name.find('\\') != std::string_view::npos || drive_letter_of(name) != 0) {
        split_path parts = split_last_name(name);
        if (parts.name.empty()) {
            return std::nullopt;
        }
        return search_dos_directory(parts.directory, candidates(parts.name));
    }
    std::vector<std::string> wanted;
    for (const auto& candidate : candidates(name)) {
        wanted.push_back(host::cp437_to_utf8(candidate));
    }
    for (const auto& dir : search_path()) {
        if (auto found = search_host_directory(dir, wanted)) {
            return found;
        }
    }
    std::vector<std::string> dos_wanted = candidates(name);
    return search_dos_directory("", dos_wanted);
}

} // namespace tovik::interpreter
