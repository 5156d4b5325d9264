// The environment as DOS sees it: %NAME% on a typed line, PATH and PROMPT.
#include <cstdlib>
#include <ctime>
#include <vector>

#include "dos/codepage.h"
#include "host/dos_drives.h"
#include "host/system.h"
#include "host/version.h"
#include "interpreter/command_line.h"
#include "interpreter/commands.h"
#include "interpreter/console.h"
#include "interpreter/file_search.h"
#include "interpreter/names.h"
#include "interpreter/paths.h"

extern char** environ;

namespace tovik::interpreter {

namespace {

// The value of a variable named in code page 437, its name found without
// regard to case as on DOS (an exact match first: SET stores names in
// upper case, but the host may have set others).
std::optional<std::string> variable(std::string_view dos_name) {
    if (dos_name.empty() || dos_name.find('=') != std::string_view::npos) {
        return std::nullopt;
    }
    if (equal_ignoring_case(dos_name, "COMSPEC")) {
        return comspec().dos_path;
    }
    if (equal_ignoring_case(dos_name, "PATH") && std::getenv("PATH") != nullptr) {
        return dos_search_path();
    }
    for (const std::string& name :
         {host::cp437_to_utf8(upper_dos(dos_name)), host::cp437_to_utf8(dos_name)}) {
        if (const char* value = std::getenv(name.c_str())) {
            return host::utf8_to_cp437(value);
        }
    }
    // Only the names are converted: a value is read once its name matches.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view host_entry = *entry;
        const std::size_t equals = host_entry.find('=');
        if (equals != std::string_view::npos &&
            equal_ignoring_case(host::utf8_to_cp437(host_entry.substr(0, equals)), dos_name)) {
            return host::utf8_to_cp437(host_entry.substr(equals + 1));
        }
    }
    return std::nullopt;
}

} // namespace

comspec_value comspec() {
    const char* set = std::getenv("COMSPEC");
    std::string value = set != nullptr ? set : "";
    auto own = host::own_program_path();
    if (value.empty() || value[0] == '/') {
        bool own_one = value.empty() || (own && same_entry(value, *own));
        std::string host_path = value.empty() ? own.value_or("") : value;
        if (auto dos = host_path.empty() ? std::nullopt : host::host_to_dos(host_path)) {
            return {*dos, own_one};
        }
        if (own_one) {
            return {"C:\\COMMAND.COM", true};
        }
        return {host::utf8_to_cp437(value), false};
    }
    std::string dos = host::utf8_to_cp437(value);
    auto host_path = host_path_of(dos);
    return {dos, own && host_path && same_entry(*host_path, *own)};
}

bool environment_has_room(const std::string& name, const std::string& value) {
    std::size_t used = 0;
    std::size_t replaced = 0;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        used += text.size() + 1;
        if (text.size() > name.size() && text[name.size()] == '=' &&
            text.compare(0, name.size(), name) == 0) {
            replaced = text.size() + 1;
        }
    }
    const std::size_t wanted = value.empty() ? 0 : name.size() + value.size() + 2;
    // Shrinking is always allowed, however full the host's own variables
    // have made the space.
    return wanted <= replaced || used - replaced + wanted <= environment_space;
}

std::string expand_variables(std::string_view line) {
    std::string out;
    std::size_t i = 0;
    while (i < line.size() && out.size() < longest_line) {
        if (line[i] != '%') {
            out += line[i++];
            continue;
        }
        if (i + 1 < line.size() && line[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        std::size_t close = line.find('%', i + 1);
        if (close == std::string_view::npos) {
            // A lone % stays, as in "100%".
            out += line.substr(i);
            break;
        }
        std::string_view name = line.substr(i + 1, close - i - 1);
        if (name.find_first_of(" \t") != std::string_view::npos) {
            // No variable name holds a blank: "%V IN (*.TXT) DO TYPE %V" is
            // FOR's, and its % signs stay.
            out += '%';
            ++i;
            continue;
        }
        out += variable(name).value_or("");
        i = close + 1;
    }
    return out;
}

// ---------------------------------------------------------------------------
// PATH: the host's search path, shown and set as DOS paths
// ---------------------------------------------------------------------------
//
// PATH stays the host's variable, separated by ":", because the programs
// the interpreter starts read it too. In DOS it reads as DOS paths joined by
// ";"; a directory outside every drive has no DOS name and shows as its host
// path, which PATH also takes back as it is.

namespace {

// The entries of a list between its separators, empty ones passed over.
std::vector<std::string_view> list_entries(std::string_view list, char separator) {
    std::vector<std::string_view> entries;
    for (std::string_view entry : host::split_at(list, separator)) {
        if (!entry.empty()) {
            entries.push_back(entry);
        }
    }
    return entries;
}

std::string dos_search_path(std::string_view host_value) {
    std::string shown;
    for (std::string_view entry : list_entries(host_value, ':')) {
        auto dos = entry[0] == '/' ? host::host_to_dos(entry) : std::nullopt;
        if (!shown.empty()) {
            shown += ';';
        }
        shown += dos.value_or(host::utf8_to_cp437(entry));
    }
    return shown;
}

// A DOS entry of PATH as a host directory. A relative entry is taken from
// the current directory now, once: the search itself never looks in the
// current directory.
std::optional<std::string> host_search_directory(std::string_view entry) {
    if (!drive_is_known(entry)) {
        return std::nullopt;
    }
    auto host_dir = host_path_of(entry);
    if (!host_dir) {
        host_dir = host_path_for_create(entry);
    }
    return host_dir;
}

// The text PATH was last given, kept as DOS keeps it, and the host search
// path made of it: DOS shows that text while the host's PATH is still the
// one made of it.
struct kept_path {
    std::string dos;
    std::string host;
};
std::optional<kept_path> kept;

} // namespace

std::string dos_search_path() {
    const char* value = std::getenv("PATH");
    if (value == nullptr) {
        return "";
    }
    if (kept && kept->host == value) {
        return kept->dos;
    }
    return dos_search_path(value);
}

int set_search_path(std::string_view text, bool upper_case) {
    std::string host_value;
    std::string dos_value;
    bool first = true;
    for (std::string_view part : host::split_at(text, ';')) {
        std::string_view entry = trimmed(part);
        if (!first) {
            dos_value += ';';
        }
        first = false;
        if (entry.empty()) {
            continue;
        }
        if (entry[0] == '/') {
            // Host directories as the host writes them, "PATH %PATH%;C:\BIN"
            // among them: kept as they are.
            dos_value += entry;
            if (!host_value.empty()) {
                host_value += ':';
            }
            host_value += host::cp437_to_utf8(entry);
            continue;
        }
        dos_value += upper_case ? upper_dos(entry) : std::string(entry);
        auto host_dir = host_search_directory(entry);
        // ":" parts host entries; a directory holding one cannot be searched.
        if (host_dir && host_dir->find(':') == std::string::npos) {
            if (!host_value.empty()) {
                host_value += ':';
            }
            host_value += *host_dir;
        }
    }
    if (dos_value.find_first_not_of(';') == std::string::npos) {
        // "PATH ;": no search path.
        dos_value.clear();
    }
    // Set, even when empty: an unset PATH would mean the host's default one.
    setenv("PATH", host_value.c_str(), 1);
    kept = kept_path{dos_value, host_value};
    return 0;
}

// PATH alone shows the search path; PATH text sets it, kept in upper case
// as DOS keeps it. A relative entry is searched where it was given.
int path_command(invocation& in) {
    std::string_view text = trimmed(in.tail);
    if (!text.empty() && text[0] == '=') {
        text = trimmed(text.substr(1));
    }
    if (text.empty()) {
        std::string shown = dos_search_path();
        if (shown.empty()) {
            put_message(message::no_path);
        } else {
            put_line("PATH=" + shown);
        }
        return 0;
    }
    return set_search_path(text, true);
}

// ---------------------------------------------------------------------------
// PROMPT
// ---------------------------------------------------------------------------
//
// Kept in the environment as DOS keeps it, so that a COMMAND started from
// this one prompts the same way.

int prompt_command(invocation& in) {
    // The text starts after the delimiters that part it from PROMPT; a
    // blank at its end is part of it.
    std::string_view text = in.tail;
    std::size_t begin = text.find_first_not_of(" \t=,;");
    text.remove_prefix(begin == std::string_view::npos ? text.size() : begin);
    if (trimmed(text).empty()) {
        unsetenv("PROMPT");
    } else {
        setenv("PROMPT", host::cp437_to_utf8(text).c_str(), 1);
    }
    return 0;
}

namespace {

// The date as DOS shows it: "Wed 12-23-2026", with English day names
// whatever the host's locale.
std::string prompt_date(const std::tm& local) {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%m-%d-%Y", &local);
    return std::string(days[local.tm_wday % 7]) + " " + buffer;
}

// The time as DOS shows it, to the hundredth of a second: "17:05:09.42".
std::string prompt_time(const std::tm& local) {
    timespec precise{};
    clock_gettime(CLOCK_REALTIME, &precise);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%H:%M:%S", &local);
    std::string hundredths = std::to_string(precise.tv_nsec / 10000000);
    return buffer + ((hundredths.size() < 2 ? ".0" : ".") + hundredths);
}

// What a "$" code of PROMPT shows; nothing for a code DOS does not know.
std::string prompt_code(char code, const std::tm& local) {
    switch (upper_dos(code)) {
    case 'P':
        return host::current_dos_directory();
    case 'N':
        return std::string(1, host::current_drive());
    case 'G':
        return ">";
    case 'L':
        return "<";
    case 'B':
        return "|";
    case 'Q':
        return "=";
    case '$':
        return "$";
    case '_':
        return "\r\n";
    case 'E':
        return "\x1b";
    case 'H':
        return "\b \b";
    case 'V':
        return message_text(message::version, version_text);
    case 'D':
        return prompt_date(local);
    case 'T':
        return prompt_time(local);
    default:
        return "";
    }
}

} // namespace

std::string prompt_text() {
    const char* set = std::getenv("PROMPT");
    std::string pattern = set != nullptr && *set != '\0' ? host::utf8_to_cp437(set) : "$P$G";
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '$') {
            out += pattern[i];
        } else if (++i < pattern.size()) {
            out += prompt_code(pattern[i], local);
        }
    }
    return out;
}

} // namespace tovik::interpreter
