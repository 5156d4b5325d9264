#include "dos/keys.h"

#include <algorithm>
#include <optional>

#include "dos/codepage.h"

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

} // namespace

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

void key_table::add(std::string sequence, key_kind kind) {
    if (!sequence.empty()) {
        entries_.emplace_back(std::move(sequence), kind);
    }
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
