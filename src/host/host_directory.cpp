/*
 * Deletes and checks directories through host system calls, and turns a COMSPEC value into one
 * that no longer depends on a current directory. Failures come back as false or an empty result.
 * The COMSPEC functions build on each other: is_dos_comspec picks the syntax, is_absolute_comspec
 * judges by it, and absolute_comspec completes only what that one rejects. Nothing is cached here,
 * so a relative DOS value must be completed before the DOS current directory changes.
 */
#include "host/host_directory.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/codepage.h"
#include "host/dos_drives.h"

namespace tovik::host {

namespace {

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool has_drive(std::string_view value) {
    return value.size() >= 2 && is_letter(value[0]) && value[1] == ':';
}

} // namespace

bool remove_dos_file(std::string_view dos_path) {
    const auto host_path = dos_to_host(dos_path);
    // A path with no host counterpart counts as already gone.
    return !host_path || unlink(host_path->c_str()) == 0 || errno == ENOENT;
}

bool mount_holds_nothing(std::string_view dos_prefix) {
    const auto& all = mounts();
    const auto found = std::find_if(all.begin(), all.end(),
                                    [&](const mount& m) { return m.dos_prefix == dos_prefix; });
    // A mount inside it would hold what the directory does not.
    const std::string inside = std::string(dos_prefix) + "\\";
    // The trailing backslash keeps siblings apart: for C:\SWAP, a mount at C:\SWAP\A matches but
    // C:\SWAPPED does not.
    if (found == all.end() || std::any_of(all.begin(), all.end(), [&](const mount& m) {
            return m.dos_prefix.compare(0, inside.size(), inside) == 0;
        })) {
        return false;
    }
    DIR* dir = opendir(found->host_dir.c_str());
    if (dir == nullptr) {
        return false;
    }
    bool empty = true;
    // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    // A directory that could not be read to its end may hold anything.
    empty = empty && errno == 0;
    // Closed only after errno was looked at, since closedir may change it.
    closedir(dir);
    return empty;
}

std::string current_host_directory() {
    std::string buffer(PATH_MAX, '\0');
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(buffer.find('\0'));
    // Linux reads a directory that is no longer reachable as "(unreachable)...".
    return buffer.empty() || buffer[0] != '/' ? std::string() : buffer;
}

std::optional<std::string> existing_host_directory(std::string_view path, std::string_view base) {
    if (path.empty()) {
        return std::nullopt;
    }
    std::string full = path[0] == '/' ? std::string(path) : join_host(base, path);
    struct stat info {};
    if (stat(full.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    // Given a null buffer, realpath allocates the result, which is copied and then freed here.
    char* real = realpath(full.c_str(), nullptr);
    if (real == nullptr) {
        return std::nullopt;
    }
    std::string resolved = real;
    std::free(real);
    return resolved;
}

bool is_dos_comspec(std::string_view value) {
    return value.find('\\') != std::string_view::npos || has_drive(value);
}

bool is_absolute_comspec(std::string_view value) {
    if (value.empty()) {
        return false;
    }
    // The DOS test comes first, so "/bin\sh" is judged as a DOS path and, lacking a drive, is not
    // absolute.
    if (is_dos_comspec(value)) {
        return has_drive(value) && value.size() >= 3 && value[2] == '\\';
    }
    return value[0] == '/';
}

std::string absolute_comspec(std::string_view value, std::string_view start_directory) {
    if (value.empty() || is_absolute_comspec(value)) {
        return std::string(value);
    }
    if (!is_dos_comspec(value)) {
        return join_host(start_directory, value);
    }
    std::string dos = utf8_to_cp437(value);
    std::string base;
    std::string_view rest = dos;
    if (has_drive(rest)) {
        base = drive_directory(rest[0]);
        rest.remove_prefix(2);
    } else {
        base = current_dos_directory();
    }
    // With D:\WORK current, "\BIN\X.COM" becomes D:\BIN\X.COM, while "BIN\X.COM" becomes
    // D:\WORK\BIN\X.COM.
    if (!rest.empty() && rest[0] == '\\') {
        base = base.substr(0, 3); // the drive's root
        rest.remove_prefix(1);
    }
    if (base.back() != '\\') {
        base += '\\';
    }
    return cp437_to_utf8(base + std::string(rest));
}

} // namespace tovik::host
