#include "interpreter/paths.h"

#include <sys/stat.h>

#include "host/dos_drives.h"
#include "interpreter/names.h"

namespace tovik::interpreter {

char drive_letter_of(std::string_view dos_path) {
    if (dos_path.size() >= 2 && dos_path[1] == ':' &&
        ((dos_path[0] >= 'A' && dos_path[0] <= 'Z') ||
         (dos_path[0] >= 'a' && dos_path[0] <= 'z'))) {
        return upper_dos(dos_path[0]);
    }
    return 0;
}

bool drive_is_known(std::string_view dos_path) {
    char letter = drive_letter_of(dos_path);
    return letter == 0 || host::is_valid_drive(letter);
}

std::optional<std::string> host_path_of(std::string_view dos_path) {
    return host::dos_to_host(dos_path.empty() ? std::string_view(".") : dos_path);
}

std::optional<std::string> host_path_for_create(std::string_view dos_path) {
    return host::dos_to_host_for_create(dos_path);
}

split_path split_last_name(std::string_view dos_path) {
    std::size_t slash = dos_path.rfind('\\');
    if (slash != std::string_view::npos) {
        return {std::string(dos_path.substr(0, slash + 1)),
                std::string(dos_path.substr(slash + 1))};
    }
    if (drive_letter_of(dos_path) != 0) {
        return {std::string(dos_path.substr(0, 2)), std::string(dos_path.substr(2))};
    }
    return {"", std::string(dos_path)};
}

std::string directory_path(std::string_view directory_part) {
    return directory_part.empty() ? std::string(".") : std::string(directory_part);
}

std::string join_dos(std::string_view directory, std::string_view name) {
    std::string out(directory);
    if (!out.empty() && out.back() != '\\' && !(out.size() == 2 && out[1] == ':')) {
        out += '\\';
    }
    out += name;
    return out;
}

std::string join_host_path(std::string_view directory, std::string_view name) {
    std::string out(directory);
    if (out.empty() || out.back() != '/') {
        out += '/';
    }
    out += name;
    return out;
}

entry_kind kind_of_host(const std::string& host_path) {
    struct stat info {};
    if (stat(host_path.c_str(), &info) != 0) {
        return entry_kind::missing;
    }
    return S_ISDIR(info.st_mode) ? entry_kind::directory : entry_kind::other;
}

} // namespace tovik::interpreter
