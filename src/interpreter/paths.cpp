#include "interpreter/paths.h"

#include "host/dos_drives.h"
#include "interpreter/names.h"

namespace tovik::interpreter {

// Looks at the first two characters only, so "c:a.txt" gives 'C' just as "C:\A.TXT" does.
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

// The backslash or colon stays with the directory, so the two parts put together give the path
// back: "C:\WORK\A.TXT" splits into "C:\WORK\" and "A.TXT", "C:A.TXT" into "C:" and "A.TXT". It
// also keeps the root "\" distinct from "", the current directory.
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

bool names_a_directory(std::string_view dos_path) {
    return (!dos_path.empty() && dos_path.back() == '\\') ||
           (dos_path.size() == 2 && drive_letter_of(dos_path) != 0);
}

bool destination_directory_exists(std::string_view dos_path) {
    if (!drive_is_known(dos_path)) {
        return false;
    }
    // "C:\NEW\A.TXT" is tested by "C:\NEW\", and a bare "A.TXT" by ".".
    std::string directory = names_a_directory(dos_path)
                                ? std::string(dos_path)
                                : directory_path(split_last_name(dos_path).directory);
    auto host_dir = host_path_of(directory);
    return host_dir && kind_of_host(*host_dir) == entry_kind::directory;
}

std::string join_dos(std::string_view directory, std::string_view name) {
    std::string out(directory);
    // A drive alone gets no backslash, as that would turn "C:A.TXT", relative to the drive's
    // current directory, into a path from its root. An empty directory leaves the name as it is.
    if (!out.empty() && out.back() != '\\' && !(out.size() == 2 && out[1] == ':')) {
        out += '\\';
    }
    out += name;
    return out;
}

namespace {

// The device a bare name stands for: its part before the first dot, with a
// final ":" dropped. Which names are devices is the DOS layer's rule, the
// same one that gives host files of those names aliases.
dos_device device_named(std::string_view name) {
    if (!name.empty() && name.back() == ':') {
        name.remove_suffix(1);
    }
    if (!host::is_dos_device_name(name)) {
        return dos_device::none;
    }
    // Only the console is behind its name; the printer and the ports go nowhere.
    return equal_ignoring_case(name.substr(0, name.find('.')), "CON") ? dos_device::console
                                                                      : dos_device::null;
}

} // namespace

bool is_device_name(std::string_view name) {
    return device_named(name) != dos_device::none;
}

dos_device device_of(std::string_view dos_path) {
    split_path parts = split_last_name(dos_path);
    dos_device device = device_named(parts.name);
    // A bare device name needs no look at the disk. With a directory part, even just "C:", that
    // directory must exist.
    if (device == dos_device::none || parts.directory.empty()) {
        return device;
    }
    // In a directory that does not exist the name is no device either: the
    // path is simply not found, as DOS has it.
    if (!drive_is_known(parts.directory)) {
        return dos_device::none;
    }
    auto host_dir = host_path_of(directory_path(parts.directory));
    return host_dir && kind_of_host(*host_dir) == entry_kind::directory ? device : dos_device::none;
}

entry_kind kind_of_host(const std::string& host_path) {
    auto info = host::status_of(host_path);
    if (!info) {
        return entry_kind::missing;
    }
    return info->is_directory() ? entry_kind::directory : entry_kind::other;
}

} // namespace tovik::interpreter
