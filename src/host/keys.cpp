#include "host/keys.h"

#include <cstdlib>
#include <dlfcn.h>
#include <optional>
#include <termios.h>
#include <unistd.h>

#include "host/console_io.h"

// Last: it defines macros with common names.
#include <term.h>

namespace tovik::host {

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

key_table terminfo_keys(int fd) {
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

terminal_keypad keypad_of(int fd) {
    terminal_keypad keypad;
    keypad.keys = terminfo_keys(fd);
    keypad.on = terminfo_string("smkx");
    keypad.off = terminfo_string("rmkx");
    return keypad;
}

key_reader::key_reader(int fd, const key_table& keys, bool utf8, bool (*stop)())
    : key_reader(own_, keys, utf8, [fd, stop](std::string& typed, int timeout_ms) {
          char byte = 0;
          const input_byte got = read_byte_waiting(fd, byte, timeout_ms, stop);
          if (got == input_byte::timed_out) {
              return key_wait::timed_out;
          }
          if (got != input_byte::got) {
              return key_wait::ended;
          }
          typed += byte;
          return key_wait::more;
      }) {}

std::optional<decoded_key> key_reader::next_decoded() {
    for (;;) {
        if (!typed_.empty()) {
            decoded_key got = decode_key(typed_, keys_, utf8_, !overdue_);
            overdue_ = false;
            if (got.length != 0) {
                typed_.erase(0, got.length);
                return got;
            }
        }
        switch (wait_(typed_, typed_.empty() ? -1 : key_sequence_wait_ms)) {
        case key_wait::more:
        case key_wait::again:
            break;
        case key_wait::timed_out:
            overdue_ = true;
            break;
        case key_wait::ended:
            return std::nullopt;
        }
    }
}

std::optional<key> key_reader::next() {
    std::optional<decoded_key> got = next_decoded();
    if (!got) {
        return std::nullopt;
    }
    return std::move(got->value);
}

} // namespace tovik::host
