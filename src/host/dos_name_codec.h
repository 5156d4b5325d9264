// The layouts a directory's names are kept in: the record of a name shown
// as it stands, beside the front-coded blocks of the names that need an
// alias (dos/alias_blocks.h); and the block of memory they grow in. Private
// to the name store.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

#include "dos/alias_blocks.h"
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
