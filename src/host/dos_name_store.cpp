// The record store of the DOS names: a directory's names packed in one
// block of memory, built as the directory is read, and looked up by a binary
// search of the block or of its index file.
#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "host/codepage.h"
#include "host/directory_scan.h"
#include "host/dos_drives.h"
#include "host/dos_names_detail.h"
#include "host/name_lookup.h"
#include "host/sort_runs.h"

namespace tovik::host {

using namespace dos_names_detail;

namespace {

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
constexpr std::size_t number_bytes = 3;
constexpr unsigned most_number = (1u << 24) - 1;

unsigned number_at(const char* at) {
    return static_cast<unsigned>(static_cast<unsigned char>(at[0])) |
           (static_cast<unsigned>(static_cast<unsigned char>(at[1])) << 8) |
           (static_cast<unsigned>(static_cast<unsigned char>(at[2])) << 16);
}

std::size_t mask_bytes(std::size_t key_length) {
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
std::size_t header_bytes(unsigned char first) {
    return (first & compact_flag) ? 1 : 2;
}

// The parts of the record at offset in a block of size bytes, into e;
// false when it does not lie within the block whole or is not one.
bool read_record(const char* arena_, std::size_t arena_size_, std::size_t offset,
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

constexpr std::size_t alias_block = 16;
constexpr std::size_t alias_header = 1 + number_bytes + 2;
constexpr std::size_t longest_alias_block = alias_block * (alias_header + 255);
constexpr unsigned char short_counts = 0x80;
// The entry's alias has the form of the one before it in its block.
constexpr unsigned char form_as_before = 0x40;

// One step through a block of size bytes: the entry at `at` made from the
// name before it (length bytes of name, a room of 256), `at` moved past it,
// its first byte (the d_type and flags) in flags, and what it shares with
// that name in shared. False when the entry does not lie within the block
// whole or is not one.
[[gnu::always_inline]] inline bool step_alias(const char* block, std::size_t size, std::size_t& at,
                                              bool first, char* name, std::size_t& length,
                                              unsigned char& flags, unsigned& number,
                                              std::size_t& shared) {
    if (at + alias_header - 1 > size) {
        return false;
    }
    const char* entry = block + at;
    auto first_byte = static_cast<unsigned char>(entry[0]);
    std::size_t header = alias_header;
    std::size_t rest = 0;
    if (first_byte & short_counts) {
        auto counts = static_cast<unsigned char>(entry[1 + number_bytes]);
        shared = counts >> 4;
        rest = counts & 0x0F;
        header = alias_header - 1;
    } else {
        if (at + alias_header > size) {
            return false;
        }
        shared = static_cast<unsigned char>(entry[1 + number_bytes]);
        rest = static_cast<unsigned char>(entry[2 + number_bytes]);
    }
    if (shared > length || (first && (shared != 0 || (first_byte & form_as_before) != 0)) ||
        shared + rest > 255 || shared + rest == 0 || at + header + rest > size) {
        return false;
    }
    std::memcpy(name + shared, entry + header, rest);
    length = shared + rest;
    flags = first_byte;
    number = number_at(entry + 1);
    at += header + rest;
    return true;
}

// The same, with form kept that of the entry stepped to: made anew only
// where the store says it changes.
[[gnu::always_inline]] inline bool step_alias(const char* block, std::size_t size, std::size_t& at,
                                              bool first, char* name, std::size_t& length,
                                              unsigned char& flags, unsigned& number,
                                              alias_form& form) {
    std::size_t shared = 0;
    if (!step_alias(block, size, at, first, name, length, flags, number, shared)) {
        return false;
    }
    if (first) {
        form = alias_form_of({name, length});
    } else if ((flags & form_as_before) == 0) {
        form = alias_form_after(form, {name, length}, shared);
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

} // namespace

// ---- Building a directory's names ----

struct directory_builder;

// The aliases given so far. An alias is the characters it keeps of its
// stem, its number and its extension; for each kept stem and extension a bit
// stands for each number given. The aliases of one form are given in the
// order of their numbers, so the bits are met in order too.
class aliases_given {
  public:
    using numbers = std::vector<std::uint64_t>;
    // The numbers given with this kept stem and extension; the reference
    // holds while the aliases are given.
    numbers& group(const alias_form& form, std::size_t kept) {
        // The kept stem and the extension, told apart by a dot.
        char text[16];
        std::memcpy(text, form.stem, kept);
        text[kept] = '.';
        std::memcpy(text + kept + 1, form.ext, form.ext_length);
        return groups_[std::string(text, kept + 1 + form.ext_length)];
    }
    static bool contains(const numbers& bits, unsigned number) {
        return number / 64 < bits.size() && ((bits[number / 64] >> (number % 64)) & 1) != 0;
    }
    static void insert(numbers& bits, unsigned number) {
        if (number / 64 >= bits.size()) {
            bits.resize(std::max<std::size_t>(number / 64 + 1, 2 * bits.size()));
        }
        bits[number / 64] |= std::uint64_t{1} << (number % 64);
    }

  private:
    std::unordered_map<std::string, numbers> groups_;
};

// The characters of the stem an alias with this number keeps: fewer as the
// number has more digits, so that the alias stays within eight.
std::size_t kept_of(const alias_form& form, unsigned number) {
    std::size_t digits = 1;
    for (unsigned n = number; n >= 10; n /= 10) {
        ++digits;
    }
    return std::min<std::size_t>(form.stem_length, 7 - std::min<std::size_t>(digits, 7));
}

// The next number of each alias stem and extension: an open table that
// grows with the forms it meets (a directory's aliases share few stems).
class stem_numbers {
  public:
    unsigned& next(const alias_form& form) {
        // The stem and extension as one text: neither holds a dot.
        slot wanted{};
        std::memcpy(wanted.text, form.stem, form.stem_length);
        wanted.text[form.stem_length] = '.';
        std::memcpy(wanted.text + form.stem_length + 1, form.ext, form.ext_length);
        wanted.length = static_cast<unsigned char>(form.stem_length + 1 + form.ext_length);
        if (3 * (used_ + 1) > 2 * slots_.size()) {
            grow();
        }
        for (std::size_t at = place(wanted);; at = (at + 1) & (slots_.size() - 1)) {
            slot& s = slots_[at];
            if (s.number == 0) {
                s = wanted;
                s.number = 1;
                ++used_;
                return s.number;
            }
            if (s.length == wanted.length && std::memcmp(s.text, wanted.text, s.length) == 0) {
                return s.number;
            }
        }
    }

  private:
    struct slot {
        unsigned number = 0; // 0 for a free slot
        unsigned char length = 0;
        char text[10] = {}; // stem.ext
    };
    std::size_t place(const slot& s) const {
        return static_cast<std::size_t>(fnv1a({s.text, s.length})) & (slots_.size() - 1);
    }
    void grow() {
        std::vector<slot> old;
        old.swap(slots_);
        slots_.assign(old.empty() ? 16 : 2 * old.size(), slot{});
        for (const slot& s : old) {
            if (s.number == 0) {
                continue;
            }
            std::size_t at = place(s);
            while (slots_[at].number != 0) {
                at = (at + 1) & (slots_.size() - 1);
            }
            slots_[at] = s;
        }
    }
    std::vector<slot> slots_;
    std::size_t used_ = 0;
};

// The aliases met in the order of their host names, split into a few lanes
// in each of which their keys rise. Names of a few forms met in turn (the
// files and the directories of one stem, say) give keys that rise form by
// form but not as one sequence: as lanes they are merged, where as runs of
// one sequence they would be too many and sorted afresh. A key joins the
// lane whose last key is the largest not above it, so that the lanes stay
// in the order of their last keys and a key mostly joins the lane of the
// key before it.
class rising_lanes {
  public:
    static constexpr std::size_t most = 16;
    static constexpr unsigned char too_many = 0xFF;

    // The lane of a key (an alias in DOS lower case, the first length bytes
    // of a room of 16), or too_many when it would take more than `most`
    // lanes. A key made from the one added before by steps of its number
    // (stepped) is above it and as long.
    [[gnu::always_inline]] unsigned char add(const char* room, std::size_t length, bool stepped) {
        std::size_t at = last_at_;
        if (stepped && at + 1 == used_) {
            // The top lane, whose last key it is above.
            std::memcpy(lanes_[at].last, room, sizeof lanes_[at].last);
            fell_ = false;
            return lanes_[at].id;
        }
        return place(room, length);
    }
    std::size_t size() const { return used_; }
    // Whether the key added last is below the one added before it.
    bool fell() const { return fell_; }

  private:
    // A key padded with NULs, which no key holds, as two words that
    // compare as its bytes do.
    struct padded {
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        bool operator<(const padded& other) const {
            return high != other.high ? high < other.high : low < other.low;
        }
    };
    static std::uint64_t big_endian(std::uint64_t word) {
        if constexpr (std::endian::native == std::endian::little) {
            return __builtin_bswap64(word);
        }
        return word;
    }
    static padded padded_of(const char* room, std::size_t length) {
        std::uint64_t words[2];
        std::memcpy(words, room, sizeof words);
        padded out{big_endian(words[0]), big_endian(words[1])};
        // The room's bytes past the key are not the key's.
        if (length < 8) {
            out.high &= ~(~std::uint64_t{0} >> (8 * length));
            out.low = 0;
        } else if (length < 16) {
            out.low &= ~(~std::uint64_t{0} >> (8 * (length - 8)));
        }
        return out;
    }
    struct lane {
        char last[16] = {};
        std::size_t length = 0;
        unsigned char id = 0;
        padded last_key() const { return padded_of(last, length); }
    };
    // The lane of a key that is not known to join the lane of the key before.
    [[gnu::noinline]] unsigned char place(const char* room, std::size_t length) {
        padded k = padded_of(room, length);
        std::size_t at = last_at_;
        fell_ = at < used_ && k < lanes_[at].last_key();
        if (at >= used_ || fell_ || (at + 1 < used_ && !(k < lanes_[at + 1].last_key()))) {
            at = 0;
            while (at < used_ && !(k < lanes_[at].last_key())) {
                ++at;
            }
            if (at == 0) {
                // Below every lane: a new one, first in order.
                if (used_ == most) {
                    return too_many;
                }
                std::copy_backward(lanes_.begin(), lanes_.begin() + used_,
                                   lanes_.begin() + used_ + 1);
                lanes_[0].id = static_cast<unsigned char>(used_++);
            } else {
                --at;
            }
        }
        std::memcpy(lanes_[at].last, room, sizeof lanes_[at].last);
        lanes_[at].length = length;
        last_at_ = at;
        return lanes_[at].id;
    }
    std::array<lane, most> lanes_{};
    std::size_t used_ = 0;
    std::size_t last_at_ = 0;
    bool fell_ = false;
};

struct directory_builder {
    using entry = dos_directory::entry;
    static constexpr std::uint32_t alias_tag = dos_directory::alias_tag;
    static constexpr std::uint32_t other_tag = dos_directory::other_tag;
    static constexpr std::uint32_t value_mask = dos_directory::value_mask;

    block arena; // the records of the names shown as they stand
    block order; // std::uint32_t: their offsets; in the end every entry's order value
    std::size_t count = 0;
    bool failed = false;
    // Names that need an alias, held as they are read ([type][length][host
    // name]) with their offsets, until they are sorted into a run.
    block staged;
    block staged_order;
    std::size_t staged_count = 0;
    // The runs of aliased names, where each block starts, and where each
    // run ends.
    block aliases;
    block restarts;
    std::size_t alias_count = 0;
    std::vector<std::size_t> run_ends;
    // The aliased entries by host name, as order values.
    block by_host;
    // Whether a name shown as it stands holds a '~', as only such a name
    // can take an alias's place.
    bool plain_tilde = false;
    // The record of the aliases given in the directory, when there is one:
    // an entry it names keeps its alias, and no other entry gets one it
    // holds. Entries it does not name yet make the directory `changed`;
    // case twins that keep their names and that it does not name yet are
    // new_keepers.
    alias_record* record = nullptr;
    // Whether it holds claims, asked for every name read.
    bool record_claims = false;
    const std::string* host_dir = nullptr;
    bool changed = false;
    std::vector<std::string> new_keepers;
    // The entries given an alias now, while they are few against those the
    // record holds: they are added to it instead of its being written anew.
    struct fresh_claim {
        std::string host;
        unsigned number;
    };
    std::vector<fresh_claim> fresh;
    bool fresh_whole = true;

    static constexpr std::size_t most_fresh = 4096;
    // Puts the claims of the entries given an alias now into the record.
    bool renew_record(const dos_directory& d, std::string_view absent);

    // A safe name that must take an alias all the same: one the record
    // holds as an alias, or one whose spelling is an alias it holds.
    bool held_apart(std::string_view host_name, std::string_view record_key) {
        if (!record_claims) {
            return false;
        }
        const auto& plain = record->plain_claims();
        if (!plain.empty()) {
            auto found = plain.find(std::string(host_name));
            if (found != plain.end() && found->second != 0) {
                return true;
            }
        }
        return record_key.find('~') != std::string_view::npos && record->holds_alias(record_key);
    }

    // The record of an order value of a name shown as it stands.
    // These are called for every step of the sorts and merges: kept inline
    // whatever the size of what calls them.
    [[gnu::always_inline]] const char* at(std::uint32_t value) const {
        return arena.data + (value & value_mask);
    }
    [[gnu::always_inline]] record_layout layout(std::uint32_t value) const {
        return layout_of(at(value));
    }
    // The key of a name shown as it stands.
    [[gnu::always_inline]] std::string_view key(std::uint32_t offset) const {
        record_layout r = layout(offset);
        return {at(offset) + r.text_at, r.text_length};
    }
    // The key of any entry, an alias made in room (16 bytes).
    std::string_view key(std::uint32_t value, char* room) const {
        if ((value & alias_tag) == 0) {
            return key(value);
        }
        char name[256];
        std::size_t length = 0;
        unsigned number = 0;
        unsigned char type = 0;
        aliased_name(value & value_mask, name, length, type, number);
        return {room, lower_alias_of({name, length}, number, room)};
    }
    // The host name of a name shown as it stands: made from the key and its
    // capitals.
    std::string host(std::uint32_t offset) const {
        entry e;
        return read_record(arena.data, arena.size, offset & value_mask, e) ? e.host_name()
                                                                           : std::string();
    }
    std::uint32_t* offsets() { return reinterpret_cast<std::uint32_t*>(order.data); }

    // The aliased entry id, made again from its block.
    void aliased_name(std::size_t id, char* name, std::size_t& length, unsigned char& type,
                      unsigned& number) const {
        const auto* starts = reinterpret_cast<const std::uint32_t*>(restarts.data);
        std::size_t at = starts[id / alias_block];
        length = 0;
        std::size_t shared = 0;
        for (std::size_t k = 0; k <= id % alias_block; ++k) {
            step_alias(aliases.data, aliases.size, at, k == 0, name, length, type, number, shared);
        }
        type &= type_mask;
    }

    // Appends the record of a name shown as it stands, with the capitals of
    // dos_spelling. Views into the arena may not be given back in.
    std::optional<std::uint32_t> append(unsigned char type, std::string_view record_key,
                                        std::string_view dos_spelling) {
        bool capitals = false;
        for (char c : dos_spelling) {
            capitals = capitals || (c >= 'A' && c <= 'Z');
        }
        bool compact =
            !capitals && record_key.size() <= compact_length && (type == DT_REG || type == DT_DIR);
        std::size_t need =
            (compact ? 1 : 2) + record_key.size() + (capitals ? mask_bytes(record_key.size()) : 0);
        // Offsets leave the top bit to the aliases.
        if (record_key.empty() || record_key.size() > 255 || arena.size + need > value_mask ||
            !arena.grow(need)) {
            failed = true;
            return std::nullopt;
        }
        auto offset = static_cast<std::uint32_t>(arena.size);
        char* at = arena.data + arena.size;
        plain_tilde = plain_tilde || record_key.find('~') != std::string_view::npos;
        if (compact) {
            *at++ = static_cast<char>(compact_flag | (type == DT_DIR ? compact_directory : 0) |
                                      record_key.size());
        } else {
            *at++ = static_cast<char>(type | (capitals ? case_flag : 0));
            *at++ = static_cast<char>(record_key.size());
        }
        std::memcpy(at, record_key.data(), record_key.size());
        at += record_key.size();
        if (capitals) {
            std::memset(at, 0, mask_bytes(record_key.size()));
            for (std::size_t i = 0; i < dos_spelling.size(); ++i) {
                if (dos_spelling[i] >= 'A' && dos_spelling[i] <= 'Z') {
                    at[i / 8] = static_cast<char>(at[i / 8] | (1 << (i % 8)));
                }
            }
        }
        arena.size += need;
        return offset;
    }

    // Holds a name that needs an alias until its run is made.
    void stage(unsigned char type, std::string_view host_name) {
        std::size_t need = 2 + host_name.size();
        if (host_name.empty() || host_name.size() > 255 || !staged.grow(need) ||
            !staged_order.grow(sizeof(std::uint32_t))) {
            failed = true;
            return;
        }
        auto offset = static_cast<std::uint32_t>(staged.size);
        staged.data[staged.size] = static_cast<char>(type);
        staged.data[staged.size + 1] = static_cast<char>(host_name.size());
        std::memcpy(staged.data + staged.size + 2, host_name.data(), host_name.size());
        staged.size += need;
        reinterpret_cast<std::uint32_t*>(staged_order.data)[staged_count++] = offset;
        staged_order.size += sizeof(std::uint32_t);
        if (staged_count >= std::max(alias_block, alias_run_length / alias_block * alias_block)) {
            make_run();
        }
    }
    std::string_view staged_name(std::uint32_t offset) const {
        return {staged.data + offset + 2, static_cast<unsigned char>(staged.data[offset + 1])};
    }

    // Sorts the names held by host name and front-codes them as a run.
    void make_run() {
        auto* first = reinterpret_cast<std::uint32_t*>(staged_order.data);
        std::uint32_t* last = first + staged_count;
        sort_runs(first, last, [this](std::uint32_t a, std::uint32_t b) {
            return staged_name(a) < staged_name(b);
        });
        std::string_view previous;
        alias_form previous_form;
        for (const std::uint32_t* o = first; o < last && !failed; ++o) {
            std::string_view name = staged_name(*o);
            std::size_t shared = 0;
            bool block_start = alias_count % alias_block == 0;
            if (block_start) {
                if (!restarts.grow(sizeof(std::uint32_t))) {
                    failed = true;
                    break;
                }
                reinterpret_cast<std::uint32_t*>(restarts.data)[alias_count / alias_block] =
                    static_cast<std::uint32_t>(aliases.size);
                restarts.size += sizeof(std::uint32_t);
            } else {
                std::size_t most = std::min(previous.size(), name.size());
                // Eight bytes at a time, then the first that differs.
                while (shared + 8 <= most) {
                    std::uint64_t a = 0;
                    std::uint64_t b = 0;
                    std::memcpy(&a, previous.data() + shared, 8);
                    std::memcpy(&b, name.data() + shared, 8);
                    if (a != b) {
                        break;
                    }
                    shared += 8;
                }
                while (shared < most && previous[shared] == name[shared]) {
                    ++shared;
                }
            }
            std::size_t rest = name.size() - shared;
            if (alias_count + 1 > value_mask || aliases.size + alias_header + rest > UINT32_MAX ||
                !aliases.grow(alias_header + rest)) {
                failed = true;
                break;
            }
            // Its alias's form, and whether it is that of the name before.
            // Names that differ only in a number before the same extension
            // (as long as the name before, their last four bytes the same
            // and holding the last dot) keep the form without its making.
            std::size_t size = name.size();
            bool same_tail =
                !block_start && previous.size() == size && size >= 4 &&
                previous_form.stem_end != 0 && previous_form.stem_end <= shared &&
                std::memcmp(previous.data() + size - 4, name.data() + size - 4, 4) == 0 &&
                std::memchr(name.data() + size - 4, '.', 4) != nullptr;
            alias_form form = block_start ? alias_form_of(name)
                              : same_tail ? previous_form
                                          : alias_form_after(previous_form, name, shared);
            bool form_kept = same_tail || (!block_start && same_form(form, previous_form));
            previous_form = form;
            char* at = aliases.data + aliases.size;
            bool short_form = shared < 16 && rest < 16;
            std::size_t header = short_form ? alias_header - 1 : alias_header;
            at[0] =
                static_cast<char>((staged.data[*o] & type_mask) | (short_form ? short_counts : 0) |
                                  (form_kept ? form_as_before : 0));
            std::memset(at + 1, 0, number_bytes);
            if (short_form) {
                at[1 + number_bytes] = static_cast<char>((shared << 4) | rest);
            } else {
                at[1 + number_bytes] = static_cast<char>(shared);
                at[2 + number_bytes] = static_cast<char>(rest);
            }
            std::memcpy(at + header, name.data() + shared, rest);
            aliases.size += header + rest;
            ++alias_count;
            previous = name;
        }
        run_ends.push_back(alias_count);
        staged.size = 0;
        staged_order.size = 0;
        staged_count = 0;
    }

    void add(std::string_view host_name, unsigned char type) {
        type &= type_mask;
        // Most names are plain ASCII: checked and folded in one pass.
        char folded[256];
        bool usable = !host_name.empty() && host_name.size() <= 255;
        bool ascii = true;
        bool capitals = false;
        for (std::size_t k = 0; k < host_name.size() && usable; ++k) {
            auto byte = static_cast<unsigned char>(host_name[k]);
            usable = !refused_characters[byte];
            ascii = ascii && byte < 0x80;
            capitals = capitals || (byte >= 'A' && byte <= 'Z');
            folded[k] = dos_lower(host_name[k]);
        }
        std::optional<std::uint32_t> offset;
        if (usable && ascii && !is_dos_device_name(host_name) &&
            !held_apart(host_name, {folded, host_name.size()})) {
            offset =
                append(type, {folded, host_name.size()}, capitals ? host_name : std::string_view());
        } else if (usable && !ascii && is_plain_candidate(host_name)) {
            std::string dos = utf8_to_cp437(host_name);
            for (std::size_t k = 0; k < dos.size(); ++k) {
                folded[k] = dos_lower(dos[k]);
            }
            if (held_apart(host_name, {folded, dos.size()})) {
                stage(type, host_name);
                return;
            }
            offset = append(type, {folded, dos.size()}, dos);
        } else {
            stage(type, host_name);
            return;
        }
        if (!offset || !order.grow(sizeof(std::uint32_t))) {
            failed = true;
            return;
        }
        offsets()[count++] = *offset | (type == DT_REG ? 0 : other_tag);
        order.size += sizeof(std::uint32_t);
    }

    bool key_in(const std::uint32_t* first, const std::uint32_t* last, std::string_view k) const {
        const std::uint32_t* at = std::lower_bound(
            first, last, k, [this](std::uint32_t a, std::string_view b) { return key(a) < b; });
        return at != last && key(*at) == k;
    }

    // How sure it is that a case twin was there, under its name, when the
    // directory was last read: 0 when it has not changed since, 2 when it
    // was born after, 1 when it is not known. A twin met for the first
    // time with one that was there takes the alias.
    int presence(std::uint32_t offset, const directory_stamp& stamp) const {
        struct statx times {};
        if (statx(AT_FDCWD, join_host(*host_dir, host(offset)).c_str(), AT_SYMLINK_NOFOLLOW,
                  STATX_CTIME | STATX_BTIME, &times) != 0 ||
            (times.stx_mask & STATX_CTIME) == 0) {
            return 2; // a name read in as if it were there, or gone
        }
        auto nanoseconds = [](const statx_timestamp& t) {
            return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
        };
        std::int64_t change = nanoseconds(times.stx_ctime);
        // Where the file system keeps no birth times, the change time
        // stands for it.
        std::int64_t born =
            (times.stx_mask & STATX_BTIME) != 0 ? nanoseconds(times.stx_btime) : change;
        if (change < stamp.changed || (change == stamp.changed && stamp.settled)) {
            return 0;
        }
        return born > stamp.changed ? 2 : 1;
    }

    // The twin that keeps the DOS name of a group: the one surest to have
    // been there when the directory was last read, then the one the record
    // keeps by its name, then the first by its bytes (as at the first
    // reading, when no twin was there before another).
    std::uint32_t* choose_keeper(std::uint32_t* group, std::uint32_t* group_end) const {
        struct candidate {
            std::uint32_t* at;
            int presence;
            bool claimed;
            std::string host;
        };
        std::vector<candidate> twins;
        for (std::uint32_t* o = group; o < group_end; ++o) {
            std::string name = host(*o);
            bool claimed = record != nullptr && record->plain_claims().contains(name);
            int known = record != nullptr && record->stamp() ? presence(*o, *record->stamp()) : 0;
            twins.push_back({o, known, claimed, std::move(name)});
        }
        return std::min_element(twins.begin(), twins.end(),
                                [](const candidate& a, const candidate& b) {
                                    if (a.presence != b.presence) {
                                        return a.presence < b.presence;
                                    }
                                    if (a.claimed != b.claimed) {
                                        return a.claimed;
                                    }
                                    return a.host < b.host;
                                })
            ->at;
    }

    // Of the names that are one DOS name, the one first by its host bytes
    // keeps it; each other one is held to be given an alias. The kept names
    // stay at the front of [all, end) in order, up to kept_end.
    void set_twins_apart(std::uint32_t* all, std::uint32_t* end, std::uint32_t*& kept_end) {
        kept_end = all;
        for (std::uint32_t* group = all; group < end;) {
            std::uint32_t* group_end = group + 1;
            while (group_end < end && key(*group_end) == key(*group)) {
                ++group_end;
            }
            std::uint32_t* keeper = group;
            if (group_end - group > 1) {
                keeper = choose_keeper(group, group_end);
                if (record != nullptr && !record->plain_claims().contains(host(*keeper))) {
                    new_keepers.push_back(host(*keeper));
                }
                for (std::uint32_t* o = group; o < group_end; ++o) {
                    if (o != keeper) {
                        stage(layout(*o).flags & type_mask, host(*o));
                    }
                }
            }
            *kept_end++ = *keeper;
            group = group_end;
        }
    }

    // Sorts offsets by their keys, which agree up to depth: a radix sort
    // that reads one byte of each key a pass, where a sort by comparisons
    // reads whole keys, scattered over the arena, many times over. Small
    // groups are sorted by comparisons; the largest group of a pass is
    // carried on with in place, so that what recurses is at most half.
    void radix_sort(std::uint32_t* first, std::uint32_t* last, std::size_t depth) {
        constexpr std::size_t small = 48;
        auto bucket = [this, &depth](std::uint32_t o) -> std::size_t {
            std::string_view k = key(o);
            return k.size() > depth ? 1 + static_cast<unsigned char>(k[depth]) : 0;
        };
        // The records lie scattered over the arena: each is asked for some
        // entries before its byte is read, so that the reads overlap.
        constexpr std::ptrdiff_t ahead = 16;
        auto fetch = [this](std::uint32_t o) { __builtin_prefetch(at(o)); };
        while (static_cast<std::size_t>(last - first) >= small) {
            std::array<std::size_t, 257> counts{};
            for (const std::uint32_t* p = first; p < last; ++p) {
                if (last - p > ahead) {
                    fetch(p[ahead]);
                }
                ++counts[bucket(*p)];
            }
            std::array<std::uint32_t*, 258> bounds{};
            bounds[0] = first;
            for (std::size_t b = 0; b < 257; ++b) {
                bounds[b + 1] = bounds[b] + counts[b];
            }
            std::array<std::uint32_t*, 257> next{};
            std::copy(bounds.begin(), bounds.begin() + 257, next.begin());
            for (std::size_t b = 0; b < 257; ++b) {
                while (next[b] < bounds[b + 1]) {
                    std::uint32_t moving = *next[b];
                    for (std::size_t mb = bucket(moving); mb != b; mb = bucket(moving)) {
                        if (bounds[mb + 1] - next[mb] > ahead) {
                            fetch(next[mb][ahead]);
                        }
                        std::swap(moving, *next[mb]++);
                    }
                    *next[b]++ = moving;
                }
            }
            // Keys that end here are all the same; the others go on a byte.
            std::size_t largest = 1;
            for (std::size_t b = 2; b < 257; ++b) {
                largest = counts[b] > counts[largest] ? b : largest;
            }
            for (std::size_t b = 1; b < 257; ++b) {
                if (b != largest && counts[b] > 1) {
                    radix_sort(bounds[b], bounds[b + 1], depth + 1);
                }
            }
            first = bounds[largest];
            last = bounds[largest + 1];
            ++depth;
        }
        auto by_rest =
            [ this, depth ](std::uint32_t a, std::uint32_t b) __attribute__((always_inline)) {
            return key(a).substr(std::min(depth, key(a).size())) <
                   key(b).substr(std::min(depth, key(b).size()));
        };
        std::sort(first, last, by_rest);
    }

    // Puts the aliases, whose order values are at in_host_order,
    // among the kept names [all, kept_end) by key, into [all, last). Their
    // keys rise in the runs that start at run_starts. The merge goes from
    // the back: the run whose last key is the largest gives up all its last
    // aliases that are larger than any other key left, found by a search
    // that doubles its step and then halves it, so that a long stretch of
    // aliases costs the making of a few of their keys.
    void merge_aliases(std::uint32_t* all, std::uint32_t* kept_end, std::uint32_t* last,
                       const std::vector<std::size_t>& run_starts,
                       const std::uint32_t* in_host_order) {
        auto waiting = static_cast<std::size_t>(last - kept_end);
        struct run {
            std::size_t start;
            std::size_t rest; // the run's aliases not yet placed
            char room[16];
            std::string_view last_key;
        };
        std::vector<run> runs(run_starts.size());
        for (std::size_t r = 0; r < runs.size(); ++r) {
            std::size_t end = r + 1 < runs.size() ? run_starts[r + 1] : waiting;
            runs[r].start = run_starts[r];
            runs[r].rest = end - run_starts[r];
            runs[r].last_key = key(in_host_order[end - 1], runs[r].room);
        }
        std::uint32_t* kept = kept_end;
        char probe_room[16];
        char below_room[16];
        std::size_t below_length = 0;
        for (std::uint32_t* out = last; out > kept;) {
            // The largest last key of the runs, and the largest key besides.
            run* largest = nullptr;
            std::optional<std::string_view> second;
            for (run& r : runs) {
                if (r.rest == 0) {
                    continue;
                }
                if (largest == nullptr || r.last_key > largest->last_key) {
                    if (largest != nullptr) {
                        second = largest->last_key;
                    }
                    largest = &r;
                } else if (!second || r.last_key > *second) {
                    second = r.last_key;
                }
            }
            if (kept > all) {
                std::string_view kept_key = key(*(kept - 1));
                if (kept_key > largest->last_key) {
                    *--out = *--kept;
                    continue;
                }
                if (!second || kept_key > *second) {
                    second = kept_key;
                }
            }
            // The run's aliases from `from` on are larger than second; the
            // one before, when there is one, is not, and its key is kept.
            const std::uint32_t* first = in_host_order + largest->start;
            std::size_t from = 0;
            if (second) {
                auto beats = [&](std::size_t k) {
                    std::string_view probe = key(first[k], probe_room);
                    if (probe > *second) {
                        return true;
                    }
                    std::memcpy(below_room, probe.data(), probe.size());
                    below_length = probe.size();
                    return false;
                };
                std::size_t high = largest->rest - 1; // known to beat second
                std::size_t low = 0;
                for (std::size_t step = 1; step <= high; step *= 2) {
                    if (!beats(high - step)) {
                        low = high - step + 1;
                        break;
                    }
                    high -= step;
                }
                while (low < high) {
                    std::size_t middle = low + (high - low) / 2;
                    if (beats(middle)) {
                        high = middle;
                    } else {
                        low = middle + 1;
                    }
                }
                from = low;
            }
            out -= largest->rest - from;
            std::copy(first + from, first + largest->rest, out);
            largest->rest = from;
            if (from > 0) {
                std::memcpy(largest->room, below_room, below_length);
                largest->last_key = {largest->room, below_length};
            }
        }
    }

    // How the aliased entries, in the order of by_host, are put in the order
    // of their keys: as runs in which their keys rise, while they are few,
    // else as lanes of rising keys. The lanes are those of the entries
    // numbered as they are met, then those of the entries numbered after
    // them (the entries a record does not name yet, each a run of its own).
    struct alias_lanes {
        // Where each run starts, up to one more than are merged.
        std::vector<std::size_t> run_starts;
        bool after_waiting = false;
        // The lane of each entry, kept once the runs are too many.
        bool recording = false;
        std::vector<unsigned char> lane_of;
        rising_lanes met;
        rising_lanes after;
        bool too_many = false;

        std::size_t size() const { return met.size() + after.size(); }
        bool few_runs() const { return !too_many && run_starts.size() <= most_runs; }
        // Whether the lanes of the entries numbered so far are to be made
        // again, to be kept from now on: once the runs are too many.
        bool to_record = false;
        void start_run(std::size_t at) {
            if (run_starts.size() <= most_runs) {
                run_starts.push_back(at);
                to_record = run_starts.size() > most_runs && !too_many;
            }
        }
        [[gnu::always_inline]] void put(std::size_t at, bool numbered_after, const char* room,
                                        std::size_t length, bool stepped) {
            if (too_many) {
                return;
            }
            if (numbered_after) {
                if (recording) {
                    unsigned char lane = after.add(room, length, stepped);
                    too_many = lane == rising_lanes::too_many || size() > rising_lanes::most;
                    lane_of[at] = static_cast<unsigned char>(lane + met.size());
                }
                return;
            }
            unsigned char lane = met.add(room, length, stepped);
            if (at == 0 || after_waiting || met.fell()) {
                start_run(at);
            }
            after_waiting = false;
            too_many = lane == rising_lanes::too_many;
            if (recording) {
                lane_of[at] = lane;
            }
        }
        // An entry numbered after the others.
        void wait(std::size_t at) {
            start_run(at);
            after_waiting = true;
        }
    };
    static constexpr std::size_t most_runs = 16;

    // Sorts the entries, finds the names that share a DOS name, gives
    // aliases in the order of the host names, and puts every entry in the
    // order of the keys.
    bool finish() {
        std::uint32_t* all = offsets();
        std::uint32_t* plain_end = all + count;
        auto by_key = [this](std::uint32_t a, std::uint32_t b) __attribute__((always_inline)) {
            return key(a) < key(b);
        };
        sort_runs(all, plain_end, by_key,
                  [this](std::uint32_t* from, std::uint32_t* to) { radix_sort(from, to, 0); });
        std::uint32_t* kept_end = nullptr;
        set_twins_apart(all, plain_end, kept_end);
        count = static_cast<std::size_t>(kept_end - all);
        order.size = count * sizeof(std::uint32_t);
        if (staged_count > 0) {
            make_run();
        }
        staged.free_all();
        staged_order.free_all();
        if (failed) {
            return false;
        }
        if (alias_count == 0) {
            return true;
        }
        alias_lanes lanes;
        if (!number_aliases(all, kept_end, lanes)) {
            return false;
        }
        if (!order.grow(alias_count * sizeof(std::uint32_t))) {
            return false;
        }
        all = offsets();
        kept_end = all + count;
        std::uint32_t* last = kept_end + alias_count;
        order.size += alias_count * sizeof(std::uint32_t);
        count += alias_count;
        const auto* hosts = reinterpret_cast<const std::uint32_t*>(by_host.data);
        if (lanes.few_runs()) {
            std::vector<std::size_t> run_starts = std::move(lanes.run_starts);
            lanes = {};
            merge_aliases(all, kept_end, last, run_starts, hosts);
            return true;
        }
        if (lanes.too_many) {
            // Aliases of many forms met in turn: sorted afresh, by keys made once.
            lanes = {};
            std::vector<std::uint32_t> values = by_made_keys(hosts);
            merge_aliases(all, kept_end, last, {0}, values.data());
            return true;
        }
        std::vector<std::size_t> run_starts;
        std::vector<std::uint32_t> values = lane_by_lane(lanes, hosts, run_starts);
        lanes = {};
        merge_aliases(all, kept_end, last, run_starts, values.data());
        return true;
    }

    // The aliased entries' order values lane by lane, each lane in the
    // order it was met in, and where each lane starts among them.
    std::vector<std::uint32_t> lane_by_lane(const alias_lanes& lanes, const std::uint32_t* hosts,
                                            std::vector<std::size_t>& starts) const {
        starts.assign(lanes.size() + 1, 0);
        for (std::size_t k = 0; k < alias_count; ++k) {
            ++starts[lanes.lane_of[k] + 1];
        }
        for (std::size_t r = 1; r < starts.size(); ++r) {
            starts[r] += starts[r - 1];
        }
        starts.pop_back();
        std::vector<std::size_t> next = starts;
        std::vector<std::uint32_t> values(alias_count);
        for (std::size_t k = 0; k < alias_count; ++k) {
            values[next[lanes.lane_of[k]]++] = hosts[k];
        }
        return values;
    }

    // The aliased entries' order values in the order of their keys.
    std::vector<std::uint32_t> by_made_keys(const std::uint32_t* hosts) const {
        struct keyed {
            char key[16];
            std::uint32_t value;
        };
        std::vector<keyed> sorted(alias_count);
        for (std::size_t k = 0; k < alias_count; ++k) {
            keyed& s = sorted[k];
            std::memset(s.key, 0, sizeof s.key);
            char room[16];
            std::string_view made = key(hosts[k], room);
            std::memcpy(s.key, made.data(), made.size());
            s.value = hosts[k];
        }
        // Keys never hold a NUL: padded with NULs, a shorter key that
        // begins another sorts first, as a string does.
        std::sort(sorted.begin(), sorted.end(), [](const keyed& a, const keyed& b) {
            return std::memcmp(a.key, b.key, sizeof a.key) < 0;
        });
        std::vector<std::uint32_t> values(alias_count);
        for (std::size_t k = 0; k < alias_count; ++k) {
            values[k] = sorted[k].value;
        }
        return values;
    }

    // Writes the number of the aliased entry at entry_at into the store.
    void set_number(std::size_t entry_at, unsigned number) {
        char* room = aliases.data + entry_at + 1;
        room[0] = static_cast<char>(number & 0xFF);
        room[1] = static_cast<char>((number >> 8) & 0xFF);
        room[2] = static_cast<char>((number >> 16) & 0xFF);
    }

    // Marks an alias the record holds as given, so that no new entry gets
    // it; form is the claim's, when known.
    void take_claim(aliases_given& taken, const alias_claim& claim,
                    const alias_form* form = nullptr) {
        if (claim.number == 0) {
            return;
        }
        alias_form made;
        if (form == nullptr) {
            made = alias_form_of(claim.host);
            form = &made;
        }
        // Numbers of as many digits as the one before keep as much of the
        // stem, and so count in the same group.
        if (taken_group_ == nullptr || claim.number < taken_low_ || claim.number >= taken_high_ ||
            !same_form(*form, taken_form_)) {
            taken_group_ = &taken.group(*form, kept_of(*form, claim.number));
            taken_form_ = *form;
            taken_low_ = 1;
            taken_high_ = 10;
            while (taken_high_ <= claim.number) {
                taken_low_ = taken_high_;
                taken_high_ *= 10;
            }
        }
        // No two entries hold one alias.
        if (aliases_given::contains(*taken_group_, claim.number)) {
            record->damaged();
        }
        aliases_given::insert(*taken_group_, claim.number);
    }
    aliases_given::numbers* taken_group_ = nullptr;
    alias_form taken_form_;
    unsigned taken_low_ = 0;
    unsigned taken_high_ = 0;

    // Gives the entries the record does not name, in the order of their
    // host names, the first numbers of their forms that no entry holds or
    // held.
    template <class Waiting>
    bool number_waiting(const std::vector<Waiting>& waiting, aliases_given& taken,
                        stem_numbers& next_number, const std::uint32_t* all,
                        const std::uint32_t* kept_end, alias_lanes& lanes) {
        for (const Waiting& w : waiting) {
            unsigned& number = next_number.next(w.form);
            char made[16];
            std::size_t made_length = 0;
            aliases_given::numbers* group = nullptr;
            for (;; ++number) {
                made_length = lower_alias_of(w.form, number, made);
                group = &taken.group(w.form, kept_of(w.form, number));
                if (!aliases_given::contains(*group, number) &&
                    (!plain_tilde || !key_in(all, kept_end, {made, made_length}))) {
                    break;
                }
            }
            if (number > most_alias_number) {
                return false;
            }
            aliases_given::insert(*group, number);
            set_number(w.entry_at, number);
            lanes.put(w.position, true, made, made_length, false);
            if (!fresh_whole) {
                fresh_whole = fresh.size() >= most_fresh;
                char name[256];
                std::size_t length = 0;
                unsigned char type = 0;
                unsigned ignored = 0;
                aliased_name(w.id, name, length, type, ignored);
                fresh.push_back({std::string(name, length), number});
            }
            ++number;
        }
        return true;
    }

    // Numbers the aliases in the order of the host names, each stem counting
    // on from where it stopped, past every name in DOS use: the runs are
    // merged as they are read, and by_host takes the aliased entries in that
    // order. lanes gets the lane of rising keys each of them goes in.
    bool number_aliases(const std::uint32_t* all, const std::uint32_t* kept_end,
                        alias_lanes& lanes) {
        struct cursor {
            std::size_t next; // the next entry's id
            std::size_t end;  // the run's end
            std::size_t at;   // where the next entry starts
            std::size_t id = 0;
            std::size_t entry_at = 0; // where the entry read last starts
            std::size_t length = 0;
            unsigned char type = 0;
            unsigned number = 0;
            alias_form form;
            char name[256];
            std::string_view host() const { return {name, length}; }
        };
        if (!by_host.grow(alias_count * sizeof(std::uint32_t))) {
            return false;
        }
        std::vector<cursor> cursors(run_ends.size());
        const auto* starts = reinterpret_cast<const std::uint32_t*>(restarts.data);
        auto advance = [this](cursor& c) {
            if (c.next == c.end) {
                return false;
            }
            c.id = c.next++;
            c.entry_at = c.at;
            return step_alias(aliases.data, aliases.size, c.at, c.id % alias_block == 0, c.name,
                              c.length, c.type, c.number, c.form);
        };
        // The cursors by the host name each stands at, the least on top.
        std::vector<cursor*> heap;
        auto later = [](const cursor* a, const cursor* b) { return b->host() < a->host(); };
        for (std::size_t r = 0; r < cursors.size(); ++r) {
            cursor& c = cursors[r];
            c.next = r == 0 ? 0 : run_ends[r - 1];
            c.end = run_ends[r];
            c.at = c.next < c.end ? starts[c.next / alias_block] : 0;
            if (advance(c)) {
                heap.push_back(&c);
            }
        }
        std::make_heap(heap.begin(), heap.end(), later);
        // The runs mostly hold names of ranges apart: the cursor taken from
        // goes on while it stays ahead of every other.
        cursor* current = nullptr;
        // Whether the current cursor's run ends before any other's next name.
        bool alone = false;
        auto run_ends_first = [&](const cursor& c) {
            if (heap.empty()) {
                return true;
            }
            char last[256];
            std::size_t length = 0;
            unsigned number = 0;
            unsigned char type = 0;
            aliased_name(c.end - 1, last, length, type, number);
            return std::string_view(last, length) < heap.front()->host();
        };
        if (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), later);
            current = heap.back();
            heap.pop_back();
            alone = run_ends_first(*current);
        }
        aliases_given taken;
        stem_numbers next_number;
        // Names in host order mostly share the form of the one before, and
        // their aliases mostly rise.
        alias_form last_form;
        unsigned* last_number = nullptr;
        // The alias made last, of last_form and made_number, and the group
        // it counts among: the next number of the form mostly changes one of
        // its digits.
        char made[16] = {};
        std::size_t made_length = 0;
        unsigned made_number = 0;
        bool made_valid = false;
        aliases_given::numbers* group = nullptr;
        auto* hosts = reinterpret_cast<std::uint32_t*>(by_host.data);
        std::size_t numbered = 0;
        // The record's claims, met in the order of the host names beside
        // the entries; the aliases it holds are given to no new entry.
        std::optional<alias_record::merged_reader> claims;
        alias_claim claim;
        bool claim_ahead = false;
        if (record != nullptr && record->size() > 0) {
            claims.emplace(record->claims());
            claim_ahead = claims->next(claim);
            fresh_whole = false;
        }
        // The entries the record does not name, numbered after the others.
        struct waiting_entry {
            std::size_t id;
            std::size_t entry_at;
            std::size_t position; // in by_host
            alias_form form;
        };
        std::vector<waiting_entry> waiting;
        while (current != nullptr) {
            cursor& c = *current;
            const alias_form& form = c.form;
            if (last_number == nullptr || !same_form(form, last_form)) {
                last_number = &next_number.next(form);
                last_form = form;
                made_valid = false;
            }
            if (claims) {
                // With a record: an entry it names keeps its number; the
                // others are numbered once every alias it holds is known.
                int against = 0;
                while (claim_ahead && (against = claim.host.compare(c.host())) < 0) {
                    take_claim(taken, claim); // of an entry gone
                    claim_ahead = claims->next(claim);
                }
                unsigned kept = claim_ahead && against == 0 ? claim.number : 0;
                if (kept != 0) {
                    bool stepped = made_valid && kept == made_number + 1 &&
                                   next_lower_alias(form, made, made_length);
                    if (!stepped) {
                        made_length = lower_alias_of(form, kept, made);
                    }
                    made_number = kept;
                    made_valid = true;
                    take_claim(taken, claim, &form);
                    claim_ahead = claims->next(claim);
                    set_number(c.entry_at, kept);
                    lanes.put(numbered, false, made, made_length, stepped);
                } else {
                    changed = true;
                    waiting.push_back({c.id, c.entry_at, numbered, form});
                    lanes.wait(numbered);
                    made_valid = false;
                }
            } else {
                changed = true;
                unsigned& number = *last_number;
                // Whether the alias is made from the one given before by
                // steps of its number, and so is above it.
                bool stepped = made_valid;
                for (;; ++number) {
                    if (!made_valid || number != made_number + 1 ||
                        !next_lower_alias(form, made, made_length)) {
                        made_length = lower_alias_of(form, number, made);
                        group = &taken.group(form, kept_of(form, number));
                        stepped = false;
                    }
                    made_number = number;
                    made_valid = true;
                    if (!aliases_given::contains(*group, number) &&
                        (!plain_tilde || !key_in(all, kept_end, {made, made_length}))) {
                        break;
                    }
                }
                if (number > most_alias_number) {
                    return false;
                }
                aliases_given::insert(*group, number);
                set_number(c.entry_at, number);
                lanes.put(numbered, false, made, made_length, stepped);
                ++number;
            }
            hosts[numbered++] = alias_tag | ((c.type & type_mask) == DT_REG ? 0 : other_tag) |
                                static_cast<std::uint32_t>(c.id);
            if (lanes.to_record) {
                lanes.to_record = false;
                // The runs are too many: the lanes the entries met so far
                // went in, made again from their keys, are kept.
                lanes.lane_of.assign(alias_count, 0);
                rising_lanes again;
                std::size_t next_waiting = 0;
                for (std::size_t k = 0; k < numbered; ++k) {
                    if (next_waiting < waiting.size() && waiting[next_waiting].position == k) {
                        ++next_waiting;
                        continue;
                    }
                    char room[16] = {};
                    std::size_t length = key(hosts[k], room).size();
                    lanes.lane_of[k] = again.add(room, length, false);
                    lanes.too_many = lanes.too_many || lanes.lane_of[k] == rising_lanes::too_many;
                }
                lanes.met = again;
                lanes.recording = true;
            }
            bool more = advance(c);
            if (more && (alone || !later(&c, heap.front()))) {
                continue;
            }
            if (more) {
                heap.push_back(&c);
                std::push_heap(heap.begin(), heap.end(), later);
            }
            current = nullptr;
            if (!heap.empty()) {
                std::pop_heap(heap.begin(), heap.end(), later);
                current = heap.back();
                heap.pop_back();
                alone = run_ends_first(*current);
            }
        }
        by_host.size = numbered * sizeof(std::uint32_t);
        if (claims) {
            for (; claim_ahead; claim_ahead = claims->next(claim)) {
                take_claim(taken, claim);
            }
            if (claims->broken()) {
                record->damaged();
            }
            if (record->is_damaged() ||
                !number_waiting(waiting, taken, next_number, all, kept_end, lanes)) {
                return false;
            }
        }
        return numbered == alias_count;
    }
};

// ---- The record kept ----

// Puts the entries given an alias now and the case twins that keep their
// names into the record, without `absent` (a name read in as if it were
// there): as a file of additions while they are few, else as a whole record
// of what it held and of the directory's aliased entries, each in the order
// of the host names.
bool directory_builder::renew_record(const dos_directory& d, std::string_view absent) {
    // Nothing new but a name read in as if it were there.
    if (!fresh_whole && new_keepers.empty() &&
        std::all_of(fresh.begin(), fresh.end(),
                    [&](const fresh_claim& f) { return f.host == absent; })) {
        return false;
    }
    std::sort(new_keepers.begin(), new_keepers.end());
    // A twin kept by its name that now takes an alias has its claim
    // replaced, which only a whole record does.
    bool additions = !fresh_whole &&
                     record->added() + fresh.size() + new_keepers.size() <=
                         std::max(most_fresh, record->size() / 8) &&
                     std::none_of(fresh.begin(), fresh.end(), [this](const fresh_claim& f) {
                         return record->plain_claims().contains(f.host);
                     });
    alias_record::writer out(*record, additions);
    // The claims before this reading, and the new ones to go among them.
    std::optional<alias_record::merged_reader> all;
    std::optional<alias_record::reader> added;
    if (additions) {
        added.emplace(record->added_claims());
    } else {
        all.emplace(record->claims());
    }
    alias_claim claim;
    auto next_old = [&] { return additions ? added->next(claim) : all->next(claim); };
    bool old_ahead = next_old();
    std::size_t k = 0;
    dos_directory::entry e;
    // Made now: the fresh claims, or every aliased entry for a whole record.
    std::string_view made_host;
    unsigned made_number = 0;
    auto next_made = [&] {
        if (additions) {
            if (k == fresh.size()) {
                return false;
            }
            made_host = fresh[k].host;
            made_number = fresh[k++].number;
            return true;
        }
        while (k < d.aliased_count_) {
            if (d.record(d.aliased_[k++], e)) {
                made_host = e.stored_host;
                made_number = e.number;
                return true;
            }
        }
        return false;
    };
    bool made_ahead = next_made();
    std::size_t keeper = 0;
    while (old_ahead || made_ahead || keeper < new_keepers.size()) {
        std::string_view least;
        bool any = false;
        auto consider = [&](bool ahead, std::string_view host) {
            if (ahead && (!any || host < least)) {
                least = host;
                any = true;
            }
        };
        bool keeper_ahead = keeper < new_keepers.size();
        consider(old_ahead, claim.host);
        consider(made_ahead, made_host);
        consider(keeper_ahead,
                 keeper_ahead ? std::string_view(new_keepers[keeper]) : std::string_view());
        bool from_made = made_ahead && made_host == least;
        bool from_keeper = keeper_ahead && new_keepers[keeper] == least;
        bool from_old = old_ahead && claim.host == least;
        if (least != absent) {
            if (from_made) {
                out.add(least, made_number, is_plain_candidate(least));
            } else if (from_keeper) {
                out.add(least, 0, true);
            } else {
                out.add(least, claim.number, claim.plain);
            }
        }
        // `least` may view the old claim: it goes last.
        if (from_made) {
            made_ahead = next_made();
        }
        if (from_keeper) {
            ++keeper;
        }
        if (from_old) {
            old_ahead = next_old();
        }
    }
    if (additions ? added->broken() : all->broken()) {
        record->damaged();
        return false;
    }
    return out.commit();
}

// ---- A directory's names ----

std::string dos_directory::entry::dos_name() const {
    if (alias) {
        return dos_upper(key);
    }
    std::string spelling(key);
    for (std::size_t i = 0; i < spelling.size() && i / 8 < case_mask.size(); ++i) {
        if (static_cast<unsigned char>(case_mask[i / 8]) & (1u << (i % 8))) {
            spelling[i] = dos_upper(spelling[i]);
        }
    }
    return spelling;
}

std::string dos_directory::entry::host_name() const {
    return alias ? std::string(stored_host) : cp437_to_utf8(dos_name());
}

dos_directory::dos_directory() = default;

dos_directory::dos_directory(dos_directory&& other) noexcept = default;
dos_directory& dos_directory::operator=(dos_directory&& other) noexcept = default;

dos_directory::~dos_directory() {
    // The index is written from the parts.
    index_job_.reset();
}

struct dos_directory::index_job {
    index_in_writing writing;
    std::thread thread;

    ~index_job() {
        if (thread.joinable()) {
            thread.join();
        }
        end_index(*writing);
    }
};

struct dos_directory::alias_cursor {
    std::size_t block = SIZE_MAX;
    const char* bytes = nullptr; // the block's, while it is in memory
    std::size_t size = 0;
    std::size_t next = 0; // the position in the block of the entry after it
    std::size_t at = 0;   // where that entry starts
    std::size_t length = 0;
    unsigned char type = 0;
    unsigned number = 0;
    alias_form form;
    char name[256];
    // The alias made last, of the entry at alias_of in the block, with its
    // form and number: the next number of that form changes a digit of it.
    std::size_t alias_of = SIZE_MAX;
    alias_form alias_form_made;
    unsigned alias_number = 0;
    std::size_t alias_length = 0;
    char alias[16];
};

namespace {

// The longest record: flags, a key and a mask of capitals.
constexpr std::size_t longest_record = 2 + 255 + 32;

} // namespace

bool dos_directory::record(std::uint32_t value, entry& e) const {
    bool found = false;
    std::uint32_t offset = value & value_mask;
    if ((value & alias_tag) != 0) {
        found = aliased_record(offset, e);
    } else if (index_fd_.get() < 0) {
        found = read_record(arena_, arena_size_, offset, e);
    } else if (offset < arena_size_) {
        // An index is checked record by record as it is read.
        probe_.resize(std::min<std::size_t>(longest_record, arena_size_ - offset));
        found =
            read_exactly(index_fd_.get(), probe_.data(), probe_.size(), index_arena_at_ + offset) &&
            read_record(probe_.data(), probe_.size(), 0, e);
    }
    if (!found) {
        sound_ = false;
    }
    return found;
}

bool dos_directory::aliased_record(std::size_t id, entry& e) const {
    if (id >= aliased_count_) {
        return false;
    }
    std::size_t number_of_block = id / alias_block;
    bool last_block = (number_of_block + 1) * alias_block >= aliased_count_;
    // The block's bytes.
    const char* bytes = nullptr;
    std::size_t size = 0;
    if (index_fd_.get() < 0 && cursor_ && cursor_->block == number_of_block) {
        // The block of the entry read last: entries read in turn.
        bytes = cursor_->bytes;
        size = cursor_->size;
    } else if (index_fd_.get() < 0) {
        std::size_t start = restarts_[number_of_block];
        std::size_t end = last_block ? aliases_size_ : restarts_[number_of_block + 1];
        if (start > end || end > aliases_size_) {
            return false;
        }
        bytes = aliases_ + start;
        size = end - start;
    } else {
        if (index_block_number_ != number_of_block) {
            index_block_number_ = SIZE_MAX;
            if (cursor_) {
                cursor_->block = SIZE_MAX;
            }
            std::uint32_t bounds[2] = {0, 0};
            if (!read_exactly(index_fd_.get(), bounds, last_block ? 4 : 8,
                              index_restarts_at_ + 4 * number_of_block)) {
                return false;
            }
            std::size_t end = last_block ? aliases_size_ : bounds[1];
            if (bounds[0] > end || end > aliases_size_ || end - bounds[0] > longest_alias_block) {
                return false;
            }
            index_block_.resize(end - bounds[0]);
            if (!read_exactly(index_fd_.get(), index_block_.data(), index_block_.size(),
                              index_aliases_at_ + bounds[0])) {
                return false;
            }
            index_block_number_ = number_of_block;
        }
        bytes = index_block_.data();
        size = index_block_.size();
    }
    // Made on from the entry decoded last when it lies before this one in
    // the block, as when the entries are read in turn.
    std::size_t position = id % alias_block;
    if (!cursor_) {
        cursor_ = std::make_unique<alias_cursor>();
    }
    alias_cursor& c = *cursor_;
    if (c.block != number_of_block || c.next > position) {
        c.block = number_of_block;
        c.bytes = bytes;
        c.size = size;
        c.next = 0;
        c.at = 0;
        c.length = 0;
        c.alias_of = SIZE_MAX;
    }
    while (c.next <= position) {
        if (!step_alias(bytes, size, c.at, c.next == 0, c.name, c.length, c.type, c.number,
                        c.form)) {
            c.block = SIZE_MAX;
            return false;
        }
        ++c.next;
    }
    if (c.number == 0 || c.number > most_number) {
        return false;
    }
    e.type = c.type & type_mask;
    e.alias = true;
    e.number = c.number;
    std::memcpy(e.host_text, c.name, c.length);
    e.stored_host = {e.host_text, c.length};
    // Entries read in turn mostly have the alias of the one before with
    // the next number.
    bool follows = c.alias_of != SIZE_MAX && c.alias_of + 1 == position;
    if (!follows || c.number != c.alias_number + 1 || !same_form(c.form, c.alias_form_made) ||
        !next_lower_alias(c.form, c.alias, c.alias_length)) {
        c.alias_length = lower_alias_of(c.form, c.number, c.alias);
        c.alias_form_made = c.form;
    }
    c.alias_of = position;
    c.alias_number = c.number;
    std::memcpy(e.alias_text, c.alias, sizeof e.alias_text);
    e.key = {e.alias_text, c.alias_length};
    e.case_mask = {};
    return true;
}

std::optional<std::uint32_t> dos_directory::offset_at(std::size_t k, bool aliased) const {
    if (index_fd_.get() < 0) {
        return aliased ? aliased_[k] : order_[k];
    }
    std::uint32_t offset = 0;
    std::uint64_t at = index_order_at_ + 4 * (aliased ? count_ + k : k);
    if (!read_exactly(index_fd_.get(), &offset, sizeof offset, at)) {
        sound_ = false;
        return std::nullopt;
    }
    return offset;
}

bool dos_directory::regular_file(std::size_t k) const {
    if (k >= count_) {
        return false;
    }
    auto value = offset_at(k, false);
    return value && (*value & other_tag) == 0;
}

dos_directory::entry dos_directory::at(std::size_t k) const {
    entry e;
    auto offset = offset_at(k, false);
    if (!offset || !record(*offset, e)) {
        return entry{};
    }
    return e;
}

std::optional<dos_directory::entry> dos_directory::search(bool aliased,
                                                          std::string_view wanted) const {
    std::size_t low = 0;
    std::size_t high = aliased ? aliased_count_ : count_;
    while (low < high) {
        std::size_t middle = low + (high - low) / 2;
        auto offset = offset_at(middle, aliased);
        entry e;
        if (!offset || !record(*offset, e) || (aliased && !e.alias)) {
            sound_ = false;
            return std::nullopt;
        }
        std::string_view found = aliased ? e.stored_host : e.key;
        if (found == wanted) {
            return e;
        }
        if (found < wanted) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return std::nullopt;
}

std::optional<dos_directory::entry> dos_directory::find(std::string_view dos_name) const {
    return search(false, dos_lower(dos_name));
}

std::optional<dos_directory::entry> dos_directory::find_host(std::string_view host_name) const {
    if (is_plain_candidate(host_name)) {
        auto e = find(utf8_to_cp437(host_name));
        if (e && e->host_name() == host_name) {
            return e;
        }
    }
    return search(true, host_name);
}

namespace dos_names_detail {
std::uint64_t directory_looks = 0;
std::size_t alias_run_length = 65536;
} // namespace dos_names_detail

std::uint64_t dos_directory::looks() {
    return directory_looks;
}

std::optional<dos_directory> dos_directory::read(const std::string& host_dir,
                                                 std::string_view extra_name) {
    ++directory_looks;
    timespec read_start{};
    clock_gettime(CLOCK_REALTIME, &read_start);
    std::unique_ptr<alias_record> record;
    struct stat before {};
    // A record found damaged on the way is put away, and the directory read
    // again as if for the first time.
    for (bool again = false;; again = true) {
        directory_builder builder;
        builder.host_dir = &host_dir;
        std::string_view extra = extra_name;
        struct stat after {};
        bool steady = false;
        bool complete = false;
        bool have_before = false;
        int fd = open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            if (extra.empty()) {
                return std::nullopt;
            }
        } else {
            have_before = fstat(fd, &before) == 0;
            if (have_before && !record) {
                record = alias_record::open(host_dir, before);
            }
            builder.record = have_before ? record.get() : nullptr;
            builder.record_claims = builder.record != nullptr && builder.record->size() > 0;
            bool extra_seen = false;
            complete = scan_directory(fd, [&](std::string_view name, unsigned char type) {
                if (name == "." || name == "..") {
                    return;
                }
                extra_seen = extra_seen || name == extra;
                builder.add(name, type);
            });
            steady = complete && have_before && fstat(fd, &after) == 0 &&
                     same_directory(before, after) && settled(before, read_start);
            close(fd);
            if (extra_seen) {
                extra = {};
            }
        }
        if (!extra.empty()) {
            steady = false;
            builder.add(extra, DT_UNKNOWN);
        }
        bool built = !builder.failed && builder.finish() && !builder.failed;
        auto put_away_damaged = [&] {
            if (again || builder.record == nullptr || !builder.record->is_damaged()) {
                return false;
            }
            builder.record->forget();
            remove_index(host_dir);
            return true;
        };
        if (put_away_damaged()) {
            continue;
        }
        if (!built) {
            return std::nullopt;
        }
        dos_directory d;
        d.arena_size_ = builder.arena.size;
        d.count_ = builder.count;
        d.aliased_count_ = builder.alias_count;
        d.aliases_size_ = builder.aliases.size;
        d.heap_arena_.reset(builder.arena.release());
        d.heap_order_.reset(builder.order.release());
        d.heap_aliased_.reset(builder.by_host.release());
        d.heap_aliases_.reset(builder.aliases.release());
        d.heap_restarts_.reset(builder.restarts.release());
        d.arena_ = static_cast<const char*>(d.heap_arena_.get());
        d.order_ = static_cast<const std::uint32_t*>(d.heap_order_.get());
        d.aliased_ = static_cast<const std::uint32_t*>(d.heap_aliased_.get());
        d.aliases_ = static_cast<const char*>(d.heap_aliases_.get());
        d.restarts_ = static_cast<const std::uint32_t*>(d.heap_restarts_.get());
        // Entries given an alias now keep it: the record names them before
        // anyone else reads the directory. An index made from other aliases
        // goes with the old record.
        if (builder.record != nullptr && (builder.changed || !builder.new_keepers.empty()) &&
            builder.renew_record(d, extra)) {
            remove_index(host_dir);
        }
        if (put_away_damaged()) {
            continue;
        }
        // The twins met later are told from those there now by what this
        // reading saw.
        if (builder.record != nullptr && complete) {
            builder.record->stamp_reading(before, settled(before, read_start));
        }
        record.reset();
        // An index still valid for the directory as it is is kept.
        if (steady && d.count_ >= index_threshold && !from_index(host_dir)) {
            directory_parts parts{d.arena_,    d.arena_size_, d.order_,
                                  d.count_,    d.aliased_,    d.aliased_count_,
                                  d.restarts_, d.aliases_,    d.aliases_size_};
            if (!reading_in_parts_allowed()) {
                save_index(host_dir, before, parts);
            } else if (auto writing = begin_index(host_dir, before, parts)) {
                // Written beside what the directory is read for (a listing, mostly);
                // the thread takes no signals, and is joined before the parts go.
                d.index_job_ = std::make_unique<index_job>();
                d.index_job_->writing = std::move(writing);
                // The thread inherits the mask in force where it is made.
                sigset_t all;
                sigset_t before_mask;
                sigfillset(&all);
                pthread_sigmask(SIG_BLOCK, &all, &before_mask);
                try {
                    d.index_job_->thread = std::thread(
                        [writing = d.index_job_->writing.get()] { write_index(*writing); });
                } catch (const std::system_error&) {
                    // No thread to be had: written now instead.
                }
                pthread_sigmask(SIG_SETMASK, &before_mask, nullptr);
                if (!d.index_job_->thread.joinable()) {
                    write_index(*d.index_job_->writing);
                }
            }
        }
        return d;
    }
}

} // namespace tovik::host
