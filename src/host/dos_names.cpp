// Host names as DOS sees them: safe names as they stand, every other name
// as a short alias that is stable for the directory's contents.
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <set>
#include <sys/stat.h>

#include "host/codepage.h"
#include "host/dos_drives.h"
#include "host/name_lookup.h"

namespace tovik::host {

namespace {

// ---- Reading a directory ----

std::vector<std::string> sorted_names(const std::string& host_dir) {
    std::vector<std::string> names;
    DIR* dir = opendir(host_dir.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// ---- Aliases ----

// The characters of part that may stand in an alias, upper case, at most max.
std::string alias_characters(std::string_view part, std::size_t max) {
    std::string out;
    for (char c : part) {
        if (out.size() == max) {
            break;
        }
        if (c >= 'a' && c <= 'z') {
            out += static_cast<char>(c - 'a' + 'A');
        } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
            out += c;
        }
    }
    return out;
}

struct alias_entry {
    std::string_view host_name;
    std::string alias;
};

// Aliases for the unsafe names among sorted_host_names. Going through them in
// sorted order and numbering within a stem makes each alias depend on the
// directory's contents only, and skipping every name already in DOS use
// keeps aliases apart from safe names and from each other.
std::vector<alias_entry> make_aliases(const std::vector<std::string>& sorted_host_names) {
    std::set<std::string> used;
    for (const auto& name : sorted_host_names) {
        if (is_safe_dos_name(name)) {
            used.insert(dos_upper(utf8_to_cp437(name)));
        }
    }
    std::vector<alias_entry> aliases;
    for (const auto& name : sorted_host_names) {
        if (is_safe_dos_name(name)) {
            continue;
        }
        std::string_view whole = name;
        std::size_t start = whole.find_first_not_of('.');
        std::size_t dot = whole.rfind('.');
        std::string_view base = whole;
        std::string_view extension;
        if (dot != std::string_view::npos && start != std::string_view::npos && dot > start) {
            base = whole.substr(0, dot);
            extension = whole.substr(dot + 1);
        }
        std::string stem = alias_characters(base, 6);
        if (stem.empty()) {
            stem = "_";
        }
        std::string ext = alias_characters(extension, 3);
        for (unsigned number = 1;; ++number) {
            std::string digits = std::to_string(number);
            std::string candidate = stem.substr(0, 7 - std::min<std::size_t>(digits.size(), 7)) +
                                    "~" + digits + (ext.empty() ? "" : "." + ext);
            if (used.insert(candidate).second) {
                aliases.push_back({name, std::move(candidate)});
                break;
            }
        }
    }
    return aliases;
}

} // namespace

// ---- Names ----

bool is_safe_dos_name(std::string_view host_name) {
    if (host_name.empty() || !fits_cp437(host_name)) {
        return false;
    }
    for (char c : host_name) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127 || byte == ' ' ||
            std::strchr("\"*/:<>?\\|", byte) != nullptr) {
            return false;
        }
    }
    // A no-break space looks like a blank on the screen.
    return host_name.find("\xC2\xA0") == std::string_view::npos;
}

bool is_dos_device_name(std::string_view name) {
    std::string base = dos_upper(name.substr(0, name.find('.')));
    static constexpr std::string_view devices[] = {"NUL",  "CON",  "PRN",  "AUX",  "COM1", "COM2",
                                                   "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
    for (std::string_view device : devices) {
        if (base == device) {
            return true;
        }
    }
    return false;
}

std::string dos_name(std::string_view host_dir, std::string_view host_name) {
    if (host_name == "." || host_name == ".." || is_safe_dos_name(host_name)) {
        return utf8_to_cp437(host_name);
    }
    std::vector<std::string> names = sorted_names(std::string(host_dir));
    auto at = std::lower_bound(names.begin(), names.end(), host_name);
    if (at == names.end() || *at != host_name) {
        names.insert(at, std::string(host_name));
    }
    for (const auto& entry : make_aliases(names)) {
        if (entry.host_name == host_name) {
            return entry.alias;
        }
    }
    return "_~1"; // not reached: every unsafe name gets an alias
}

std::vector<dos_entry> list_dos_names(std::string_view host_dir) {
    std::vector<std::string> names = sorted_names(std::string(host_dir));
    std::vector<alias_entry> aliases = make_aliases(names);
    std::vector<dos_entry> entries;
    entries.reserve(names.size());
    auto alias = aliases.begin();
    for (const auto& name : names) {
        if (alias != aliases.end() && alias->host_name == name) {
            entries.push_back({name, alias->alias});
            ++alias;
        } else {
            entries.push_back({name, utf8_to_cp437(name)});
        }
    }
    return entries;
}

// ---- Finding a name ----

std::string join_host(std::string_view host_dir, std::string_view name) {
    std::string path(host_dir);
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

std::optional<std::string> find_host_name(const std::string& host_dir,
                                          std::string_view dos_component) {
    if (dos_component.empty()) {
        return std::nullopt;
    }
    std::string exact = cp437_to_utf8(dos_component);
    struct stat info {};
    if (is_safe_dos_name(exact) && lstat(join_host(host_dir, exact).c_str(), &info) == 0) {
        return exact;
    }
    std::vector<std::string> names = sorted_names(host_dir);
    std::string wanted = dos_upper(dos_component);
    for (const auto& name : names) {
        if (is_safe_dos_name(name) && dos_upper(utf8_to_cp437(name)) == wanted) {
            return name;
        }
    }
    if (dos_component.find('~') != std::string_view::npos) {
        for (const auto& entry : make_aliases(names)) {
            if (entry.alias == wanted) {
                return std::string(entry.host_name);
            }
        }
    }
    return std::nullopt;
}

} // namespace tovik::host
