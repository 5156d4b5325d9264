// The keys of the terminal the programs run on: its own description
// (terminfo) says which byte sequences the named keys send, and a key is
// read from it a byte at a time. The decoding itself is dos/keys.h.
#pragma once

#include <optional>
#include <string>

#include "dos/keys.h"

namespace tovik::host {

// The terminal's keys from terminfo, for TERM on the given descriptor, and
// after them the common sequences other terminals send for the same keys;
// only those when there is no description.
key_table terminfo_keys(int fd);

// What TERM on the descriptor says of a terminal: one that can show the
// page (a description with cursor addressing), one that cannot ("dumb"), or
// a type the terminfo database does not know (TERM unset too).
enum class terminal_type { addresses_cursor, no_cursor_addressing, unknown };
terminal_type check_terminal_type(int fd);

// A terminal type of the terminfo database that can show the page, for a
// message to name; empty when none of the common ones is there.
std::string known_terminal_type(int fd);

// A string capability of the description that terminfo_keys loaded; empty
// when it has none.
std::string terminfo_string(const char* name);

// The keys of the terminal on `fd` (terminfo_keys) and the sequences that
// switch its keypad to sending them and back.
struct terminal_keypad {
    key_table keys;
    std::string on;
    std::string off;
};
terminal_keypad keypad_of(int fd);

// How long the rest of a key's sequence may take to arrive.
constexpr int key_sequence_wait_ms = 50;

// Keys read from a terminal a byte at a time, so that what is typed ahead
// of a key stays for whoever reads next; the rest of a key's sequence is
// waited for key_sequence_wait_ms, then what came is decided as it stands.
// `stop` (Ctrl-C) ends a wait, as read_byte_waiting says.
class key_reader {
  public:
    key_reader(int fd, const key_table& keys, bool utf8, bool (*stop)())
        : fd_(fd), keys_(keys), utf8_(utf8), stop_(stop) {}

    // The next key; nullopt when the input ends or fails, or at `stop`.
    std::optional<key> next();

  private:
    int fd_;
    const key_table& keys_;
    bool utf8_;
    bool (*stop_)();
    std::string typed_;
    bool overdue_ = false;
};

} // namespace tovik::host
