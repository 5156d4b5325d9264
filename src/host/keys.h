// The keys of the terminal the programs run on: its own description
// (terminfo) says which byte sequences the named keys send, and keys are
// decoded from the typed bytes as they arrive. The decoding itself is
// dos/keys.h.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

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

// What a wait for more typed bytes brought: some, appended to the typed
// bytes; none in the time given; nothing new but a reason to look at the
// typed bytes again (they may have changed meanwhile); or the end of the
// input (its cause is the source's to keep).
enum class key_wait { more, timed_out, again, ended };

// Waits at most `timeout_ms` (-1: without bound) for typed bytes and
// appends what came to `typed`.
using key_source = std::function<key_wait(std::string& typed, int timeout_ms)>;

// Keys decoded from typed bytes as they come. The rest of a key's sequence
// is waited for key_sequence_wait_ms, then what came is decided as it
// stands (a lone ESC is the Esc key).
class key_reader {
  public:
    // Bytes read from `fd` one at a time, so that what is typed ahead of a
    // key stays in the terminal for whoever reads next. `stop` (Ctrl-C)
    // ends a wait, as read_byte_waiting says.
    key_reader(int fd, const key_table& keys, bool utf8, bool (*stop)());
    // Bytes brought by `wait` into `typed`, which keeps what is typed ahead
    // of a key for the next reader.
    key_reader(std::string& typed, const key_table& keys, bool utf8, key_source wait)
        : typed_(typed), keys_(keys), utf8_(utf8), wait_(std::move(wait)) {}
    key_reader(const key_reader&) = delete;
    key_reader& operator=(const key_reader&) = delete;

    // The next key; nullopt when the input ends or fails, or at `stop`.
    std::optional<key> next();
    // The same with the number of typed bytes the key took.
    std::optional<decoded_key> next_decoded();

  private:
    std::string own_;
    std::string& typed_;
    const key_table& keys_;
    bool utf8_;
    key_source wait_;
    bool overdue_ = false;
};

} // namespace tovik::host
