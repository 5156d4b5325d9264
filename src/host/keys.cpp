#include "host/keys.h"

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <optional>
#include <termios.h>
#include <unistd.h>

#include "dos/codepage.h"

// Last: it defines macros with common names.
#include <term.h>

namespace tovik::host {

namespace {

constexpr char escape_byte = '\x1b';

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// How long a control sequence that no key of ours sends is, by the syntax
// every ANSI terminal follows: CSI, parameters, intermediates, a final
// byte; SS3 and one byte; ESC and one byte. 0 when it is not complete yet.
std::size_t sequence_length(std::string_view bytes, bool more) {
    const std::size_t n = bytes.size();
    if (n < 2) {
        return more ? 0 : n;
    }
    if (bytes[1] == '[') {
        std::size_t i = 2;
        while (i < n && bytes[i] >= 0x30 && bytes[i] <= 0x3f) {
            ++i;
        }
        while (i < n && bytes[i] >= 0x20 && bytes[i] <= 0x2f) {
            ++i;
        }
        if (i < n) {
            return bytes[i] >= 0x40 && bytes[i] <= 0x7e ? i + 1 : i;
        }
        return more ? 0 : n;
    }
    if (bytes[1] == 'O') {
        if (n >= 3) {
            return 3;
        }
        return more ? 0 : n;
    }
    return 2;
}

decoded_key make(key_kind kind, std::string_view bytes, std::size_t length) {
    return {{kind, std::string(bytes.substr(0, length))}, length};
}

// The longest named key that the bytes start with; a wait (length 0) while
// they could still become a longer one; nothing when no named key fits.
std::optional<decoded_key> named_key(std::string_view bytes, const key_table& table, bool more) {
    const std::pair<std::string, key_kind>* best = nullptr;
    bool longer_possible = false;
    for (const auto& entry : table.entries()) {
        if (starts_with(bytes, entry.first)) {
            if (best == nullptr || entry.first.size() > best->first.size()) {
                best = &entry;
            }
        } else if (starts_with(entry.first, bytes)) {
            longer_possible = true;
        }
    }
    if (longer_possible && more) {
        return decoded_key{};
    }
    if (best != nullptr) {
        return make(best->second, bytes, best->first.size());
    }
    return std::nullopt;
}

// The ASCII control keys every terminal sends alike, and control sequences
// that no named key matched; nothing for any other byte.
std::optional<decoded_key> control_key(std::string_view bytes, bool more) {
    switch (bytes[0]) {
    case '\r':
    case '\n':
        return make(key_kind::enter, bytes, 1);
    case '\x7f':
    case '\b':
        return make(key_kind::backspace, bytes, 1);
    case '\x04':
        return make(key_kind::end_of_file, bytes, 1);
    case escape_byte: {
        if (bytes.size() >= 2 && bytes[1] == escape_byte) {
            return make(key_kind::escape, bytes, 1);
        }
        const std::size_t length = sequence_length(bytes, more);
        if (length == 0) {
            return decoded_key{};
        }
        return make(length == 1 ? key_kind::escape : key_kind::unknown, bytes, length);
    }
    default:
        return std::nullopt;
    }
}

// One character: a byte, or in UTF-8 a whole well-formed sequence.
decoded_key character_key(std::string_view bytes, bool utf8, bool more) {
    const auto first = static_cast<unsigned char>(bytes[0]);
    if (first < 0x80 || !utf8) {
        return make(key_kind::character, bytes, 1);
    }
    const utf8_character c = decode_utf8(bytes);
    if (c.length == 0) {
        return more ? decoded_key{} : make(key_kind::unknown, bytes, bytes.size());
    }
    return make(c.value < 0 ? key_kind::unknown : key_kind::character, bytes, c.length);
}

// The sequences that terminals and multiplexers send for the same keys
// whatever their description says (tmux with TERM=xterm-256color sends
// ESC [1~ for Home), as readline knows them: the cursor keys in both modes,
// the VT220 editing keys, rxvt's Home and End, the Linux console's F1 and
// F3. A sequence the description names keeps the key it names there.
void add_common_keys(key_table& table) {
    const std::pair<const char*, key_kind> common[] = {
        {"\x1b[A", key_kind::up},          {"\x1bOA", key_kind::up},
        {"\x1b[B", key_kind::down},        {"\x1bOB", key_kind::down},
        {"\x1b[C", key_kind::right},       {"\x1bOC", key_kind::right},
        {"\x1b[D", key_kind::left},        {"\x1bOD", key_kind::left},
        {"\x1b[1~", key_kind::home},       {"\x1b[7~", key_kind::home},
        {"\x1b[H", key_kind::home},        {"\x1bOH", key_kind::home},
        {"\x1b[4~", key_kind::end},        {"\x1b[8~", key_kind::end},
        {"\x1b[F", key_kind::end},         {"\x1bOF", key_kind::end},
        {"\x1b[3~", key_kind::delete_key}, {"\x1b[5~", key_kind::page_up},
        {"\x1b[6~", key_kind::page_down},  {"\x1bOP", key_kind::f1},
        {"\x1b[11~", key_kind::f1},        {"\x1b[[A", key_kind::f1},
        {"\x1bOR", key_kind::f3},          {"\x1b[13~", key_kind::f3},
        {"\x1b[[C", key_kind::f3},         {"\x1bOM", key_kind::enter},
    };
    for (const auto& alternative : common) {
        const std::string_view sequence = alternative.first;
        const bool named = std::any_of(table.entries().begin(), table.entries().end(),
                                       [&](const auto& entry) { return entry.first == sequence; });
        if (!named) {
            table.add(std::string(sequence), alternative.second);
        }
    }
}

} // namespace

namespace {

// ncurses' terminfo library, loaded at its first use rather than at every
// start: the interpreter needs it only at a prompt typed at a terminal, and
// most of its runs, the browser's among them, never show one. Null when it
// cannot be loaded: then no terminal has a description.
struct terminfo_library {
    decltype(&::setupterm) setup = nullptr;
    decltype(&::tigetstr) string = nullptr;
    decltype(&::set_curterm) set_current = nullptr;
    decltype(&::del_curterm) free = nullptr;
};

template <typename Function>
bool take_symbol(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

const terminfo_library* terminfo() {
    static const std::optional<terminfo_library> loaded = []() -> std::optional<terminfo_library> {
        void* library = dlopen(TOVIK_TERMINFO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            return std::nullopt;
        }
        terminfo_library found;
        if (!take_symbol(library, "setupterm", found.setup) ||
            !take_symbol(library, "tigetstr", found.string) ||
            !take_symbol(library, "set_curterm", found.set_current) ||
            !take_symbol(library, "del_curterm", found.free)) {
            dlclose(library);
            return std::nullopt;
        }
        return found;
    }();
    return loaded ? &*loaded : nullptr;
}

} // namespace

std::string terminfo_string(const char* name) {
    const terminfo_library* library = terminfo();
    if (library == nullptr) {
        return {};
    }
    std::string cap = name;
    const char* value = library->string(cap.data());
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) {
        return {};
    }
    return value;
}

namespace {

// Loads the description of `type` (TERM when null): 1 with cursor
// addressing, 0 without, -1 when there is none. The browser checks its
// terminal and then learns its keys from the same description: one that is
// loaded already is not read again. Only strings are taken from it, which
// do not depend on the descriptor.
int load_description(const char* type, int fd) {
    static std::optional<std::string> loaded_type;
    static int loaded = -1;
    const char* term = type != nullptr ? type : std::getenv("TERM");
    std::string wanted = term != nullptr ? term : "";
    if (loaded_type == wanted) {
        return loaded;
    }
    loaded_type = wanted;
    loaded = -1;
    const terminfo_library* library = terminfo();
    if (library == nullptr) {
        return loaded;
    }
    if (TERMINAL* earlier = library->set_current(nullptr); earlier != nullptr) {
        library->free(earlier);
    }
    int error = 0;
    loaded = library->setup(type, fd, &error) != 0 ? -1 : terminfo_string("cup").empty() ? 0 : 1;
    return loaded;
}

} // namespace

void key_table::add(std::string sequence, key_kind kind) {
    if (!sequence.empty()) {
        entries_.emplace_back(std::move(sequence), kind);
    }
}

key_table key_table::from_terminfo(int fd) {
    key_table table;
    // The erase key the user set with stty, whatever the description says.
    termios settings{};
    if (tcgetattr(fd, &settings) == 0 && settings.c_cc[VERASE] != _POSIX_VDISABLE) {
        table.add(std::string(1, static_cast<char>(settings.c_cc[VERASE])), key_kind::backspace);
    }
    // The description of TERM first; without one only the ASCII keys and
    // the common sequences are known.
    if (load_description(nullptr, fd) < 0) {
        add_common_keys(table);
        return table;
    }
    const std::pair<const char*, key_kind> names[] = {
        {"kbs", key_kind::backspace}, {"kdch1", key_kind::delete_key}, {"kcub1", key_kind::left},
        {"kcuf1", key_kind::right},   {"khome", key_kind::home},       {"kend", key_kind::end},
        {"kcuu1", key_kind::up},      {"kcud1", key_kind::down},       {"kpp", key_kind::page_up},
        {"knp", key_kind::page_down}, {"kf1", key_kind::f1},           {"kf3", key_kind::f3},
        {"kf7", key_kind::f7},        {"kf8", key_kind::f8},           {"kent", key_kind::enter},
    };
    for (const auto& [name, kind] : names) {
        table.add(terminfo_string(name), kind);
    }
    add_common_keys(table);
    return table;
}

terminal_type check_terminal_type(int fd) {
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0') {
        return terminal_type::unknown;
    }
    const int loaded = load_description(nullptr, fd);
    return loaded > 0    ? terminal_type::addresses_cursor
           : loaded == 0 ? terminal_type::no_cursor_addressing
                         : terminal_type::unknown;
}

std::string known_terminal_type(int fd) {
    for (const char* type : {"xterm-256color", "xterm", "vt100"}) {
        if (load_description(type, fd) > 0) {
            return type;
        }
    }
    return {};
}

decoded_key decode_key(std::string_view bytes, const key_table& table, bool utf8, bool more) {
    if (bytes.empty()) {
        return {};
    }
    if (auto named = named_key(bytes, table, more)) {
        return *named;
    }
    if (auto control = control_key(bytes, more)) {
        return *control;
    }
    return character_key(bytes, utf8, more);
}

} // namespace tovik::host
