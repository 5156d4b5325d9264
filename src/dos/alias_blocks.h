// The blocks the names that need an alias are kept in: each entry is its
// host name front-coded against the one before, with its type and its
// alias's number. The name store builds and reads them.
#pragma once

#include <cstddef>
#include <cstring>

#include "dos/name_policy.h"

namespace tovik::host::dos_names_detail {

// An alias's number, little-endian in three bytes.
inline constexpr std::size_t number_bytes = 3;
inline constexpr unsigned most_number = (1u << 24) - 1;

inline unsigned number_at(const char* at) {
    return static_cast<unsigned>(static_cast<unsigned char>(at[0])) |
           (static_cast<unsigned>(static_cast<unsigned char>(at[1])) << 8) |
           (static_cast<unsigned>(static_cast<unsigned char>(at[2])) << 16);
}

// Writes an alias's number at `at`.
inline void put_number(char* at, unsigned number) {
    at[0] = static_cast<char>(number & 0xFF);
    at[1] = static_cast<char>((number >> 8) & 0xFF);
    at[2] = static_cast<char>((number >> 16) & 0xFF);
}

// The names that need an alias are kept apart, sorted by host name in runs
// and front-coded: an entry is its d_type, its alias's number in three
// bytes, how many bytes of its host name it shares with the entry before,
// and the length and bytes of the rest; the two counts are one byte of two
// halves when each is below 16 (short_counts in the type's byte), as they
// mostly are for names that differ in a number. Every alias_block-th entry starts a
// block and shares nothing, so that any entry is made again from the start
// of its block; and since every run but the last holds a whole number of
// blocks, no block spans two runs. A million names of one stem keep a few
// bytes each.

inline constexpr std::size_t alias_block = 16;
inline constexpr std::size_t alias_header = 1 + number_bytes + 2;
inline constexpr std::size_t longest_alias_block = alias_block * (alias_header + 255);
inline constexpr unsigned char short_counts = 0x80;
// The entry's alias has the form of the one before it in its block.
inline constexpr unsigned char form_as_before = 0x40;

// A walk through an alias block: where it stands, and the entry it made
// last, from which the next is made.
struct alias_step {
    std::size_t at = 0;     // where the next entry starts in the block
    std::size_t length = 0; // the bytes of name
    unsigned char type = 0; // the entry's first byte: its d_type and flags
    unsigned number = 0;    // its alias's number
    std::size_t shared = 0; // the bytes of name it shares with the entry before
    char name[256];         // its host name
};

// One step through a block of size bytes: the entry at s.at made from the
// name before it, and s.at moved past it. False when the entry does not lie
// within the block whole or is not one.
[[gnu::always_inline]] inline bool step_alias(const char* block, std::size_t size, bool first,
                                              alias_step& s) {
    if (s.at + alias_header - 1 > size) {
        return false;
    }
    const char* entry = block + s.at;
    auto first_byte = static_cast<unsigned char>(entry[0]);
    std::size_t header = alias_header;
    std::size_t shared = 0;
    std::size_t rest = 0;
    if (first_byte & short_counts) {
        auto counts = static_cast<unsigned char>(entry[1 + number_bytes]);
        shared = counts >> 4;
        rest = counts & 0x0F;
        header = alias_header - 1;
    } else {
        if (s.at + alias_header > size) {
            return false;
        }
        shared = static_cast<unsigned char>(entry[1 + number_bytes]);
        rest = static_cast<unsigned char>(entry[2 + number_bytes]);
    }
    s.shared = shared;
    if (shared > s.length || (first && (shared != 0 || (first_byte & form_as_before) != 0)) ||
        shared + rest > 255 || shared + rest == 0 || s.at + header + rest > size) {
        return false;
    }
    std::memcpy(s.name + shared, entry + header, rest);
    s.length = shared + rest;
    s.type = first_byte;
    s.number = number_at(entry + 1);
    s.at += header + rest;
    return true;
}

// The same, with form kept that of the entry stepped to: made anew only
// where the store says it changes.
[[gnu::always_inline]] inline bool step_alias(const char* block, std::size_t size, bool first,
                                              alias_step& s, alias_form& form) {
    if (!step_alias(block, size, first, s)) {
        return false;
    }
    if (first) {
        form = alias_form_of({s.name, s.length});
    } else if ((s.type & form_as_before) == 0) {
        form = alias_form_after(form, {s.name, s.length}, s.shared);
    }
    return true;
}

} // namespace tovik::host::dos_names_detail
