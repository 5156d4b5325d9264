// Keys as the keyboard sends them, from their bytes: a table of sequences
// says which bytes the named keys send (the terminal's description fills
// it, host/keys.h); everything else is a character, or a control sequence
// that no key of this program names and that is refused whole. Pure: bytes
// in, keys out.
#pragma once

#include <cstddef>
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

    const std::vector<std::pair<std::string, key_kind>>& entries() const { return entries_; }

  private:
    std::vector<std::pair<std::string, key_kind>> entries_;
};

// The sequences that terminals and multiplexers send for the named keys
// whatever their description says (tmux with TERM=xterm-256color sends
// ESC [1~ for Home), as readline knows them: the cursor keys in both modes,
// the VT220 editing keys, rxvt's Home and End, the Linux console's F1 and
// F3. A sequence the table names already keeps the key it names there.
void add_common_keys(key_table& table);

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

} // namespace tovik::host
