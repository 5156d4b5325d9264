// The layouts a directory's names are kept in: the record of a name shown
// as it stands, and the front-coded blocks of the names that need an alias;
// and the block of memory they grow in. Private to the name store.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

#include "host/dos_names_detail.h"
#include "host/name_lookup.h"

namespace tovik::host::dos_names_detail {

// ---- Records ----
//
// A name shown as it stands is one record in a block of bytes. Most names
// are files or directories without capitals, in at most 63 bytes: their
// record is one byte (compact_flag, compact_directory for a directory, the
// key's length) and the key, the DOS name in DOS lower case. Any other
// record has a flags byte (the d_type in the low four bits) and the length
// and bytes of the key, followed for a name with capitals by one bit for
// each character of the key that was one. A safe name's host spelling is
// its DOS spelling in UTF-8, so it is never stored twice.

enum : unsigned char {
    type_mask = 0x0F,
    case_flag = 0x40,
    compact_flag = 0x80,
    compact_directory = 0x40,
    compact_length = 0x3F,
};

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

inline std::size_t mask_bytes(std::size_t key_length) {
    return (key_length + 7) / 8;
}

// Where a record's parts lie, from its first bytes (two for the long form).
struct record_layout {
    unsigned char flags; // in the long form's terms
    std::size_t text_at; // from the record's start
    std::size_t text_length;
};

[[gnu::always_inline]] inline record_layout layout_of(const char* record) {
    auto first = static_cast<unsigned char>(record[0]);
    if (first & compact_flag) {
        return {static_cast<unsigned char>((first & compact_directory) ? DT_DIR : DT_REG), 1,
                static_cast<std::size_t>(first & compact_length)};
    }
    return {first, 2, static_cast<unsigned char>(record[1])};
}

// The bytes a record's header takes, from its first byte.
inline std::size_t header_bytes(unsigned char first) {
    return (first & compact_flag) ? 1 : 2;
}

// The parts of the record at offset in a block of size bytes, into e;
// false when it does not lie within the block whole or is not one.
inline bool read_record(const char* arena_, std::size_t arena_size_, std::size_t offset,
                        dos_directory::entry& e) {
    if (offset >= arena_size_ ||
        offset + header_bytes(static_cast<unsigned char>(arena_[offset])) > arena_size_) {
        return false;
    }
    record_layout r = layout_of(arena_ + offset);
    unsigned char flags = r.flags;
    std::size_t at = offset + r.text_at + r.text_length;
    if (at > arena_size_ || r.text_length == 0 ||
        (flags & ~(type_mask | case_flag | compact_flag)) != 0) {
        return false;
    }
    e.type = flags & type_mask;
    e.alias = false;
    e.number = 0;
    e.key = {arena_ + offset + r.text_at, r.text_length};
    e.stored_host = {};
    e.case_mask = {};
    if (flags & case_flag) {
        if (at + mask_bytes(r.text_length) > arena_size_) {
            return false;
        }
        e.case_mask = {arena_ + at, mask_bytes(r.text_length)};
    }
    return true;
}

// ---- Aliased names ----
//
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

// A block that grows with realloc, which moves a large block by remapping
// its pages instead of copying it next to the old one.
struct block {
    char* data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;

    block() = default;
    block(const block&) = delete;
    block& operator=(const block&) = delete;
    ~block() { std::free(data); }

    bool grow(std::size_t more) {
        if (size + more <= capacity) {
            return true;
        }
        std::size_t wanted = std::max<std::size_t>({capacity * 2, size + more, 4096});
        void* moved = std::realloc(data, wanted);
        if (moved == nullptr) {
            return false;
        }
        data = static_cast<char*>(moved);
        capacity = wanted;
        return true;
    }
    void free_all() { std::free(release()); }
    void* release() {
        void* out = data;
        data = nullptr;
        size = capacity = 0;
        return out;
    }
};

} // namespace tovik::host::dos_names_detail
