// Keys as the keyboard sends them: the terminal's own description (terminfo)
// says which byte sequences the named keys send; everything else is a
// character, or a control sequence that no key of this program names and
// that is refused whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovik::host {

enum class key_kind {
    character, // one character of the locale's charset, or an ASCII control
    enter,     // CR, LF, or the keypad's Enter
    backspace,
    delete_key,
    left,
    right,
    home,
    end,
    up,
    down,
    page_up,
    page_down,
    escape, // the Esc key on its own
    f1,
    f3,
    f7, // the interpreter's history keys; the browser refuses them
    f8,
    end_of_file, // Ctrl-D
    unknown,     // a sequence no key of ours sends, or bytes that are no character
};

struct key {
    key_kind kind = key_kind::unknown;
    std::string bytes; // as it arrived
};

// The sequences of the named keys.
class key_table {
  public:
    void add(std::string sequence, key_kind kind);
    // The terminal's keys from terminfo, for TERM on the given descriptor,
    // and after them the common sequences other terminals send for the same
    // keys; only those when there is no description.
    static key_table from_terminfo(int fd);

    const std::vector<std::pair<std::string, key_kind>>& entries() const { return entries_; }

  private:
    std::vector<std::pair<std::string, key_kind>> entries_;
};

// What the first key of `bytes` is. `length` 0 means the bytes could be the
// start of a longer key and more of them should be waited for; when `more`
// is false nothing else is coming, and what has arrived is decided as it
// stands (a lone ESC is the Esc key). `utf8` says characters are UTF-8;
// otherwise each byte is one character.
struct decoded_key {
    key value;
    std::size_t length = 0;
};
decoded_key decode_key(std::string_view bytes, const key_table& table, bool utf8, bool more);

// What TERM on the descriptor says of a terminal: one that can show the
// page (a description with cursor addressing), one that cannot ("dumb"), or
// a type the terminfo database does not know (TERM unset too).
enum class terminal_type { addresses_cursor, no_cursor_addressing, unknown };
terminal_type check_terminal_type(int fd);

// A terminal type of the terminfo database that can show the page, for a
// message to name; empty when none of the common ones is there.
std::string known_terminal_type(int fd);

// A string capability of the description that from_terminfo loaded; empty
// when it has none.
std::string terminfo_string(const char* name);

// The keys of the terminal on `fd` (from_terminfo) and the sequences that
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
