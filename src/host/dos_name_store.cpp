// The record store of the DOS names: a directory's names packed in one
// block of memory, built as the directory is read, and looked up by a binary
// search of the block or of its index file.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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
// An entry is one record in a block of bytes. Most names are files or
// directories shown as they stand, without capitals, in at most 63 bytes:
// their record is one byte (compact_flag, compact_directory for a directory,
// the key's length) and the key, the DOS name in DOS lower case. Any other
// record has a flags byte (the d_type in the low four bits) and the length
// and bytes of a text. For an alias (alias_flag and host_flag) the text is
// the host name, followed by the alias's number in three bytes: the name
// policy makes the alias again from the two. Else the text is the key,
// followed for a name with capitals by one bit for each character of the
// key that was one. A safe name's host spelling is its DOS spelling in
// UTF-8, so it is never stored twice.
//
// While a directory is read, an entry that needs an alias is a record of its
// host name (host_flag alone) with room for the number, which is then
// written in place.

enum : unsigned char {
    type_mask = 0x0F,
    alias_flag = 0x10,
    host_flag = 0x20,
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

record_layout layout_of(const char* record) {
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

// The parts of the record at offset in a block of size bytes; empty when
// it does not lie within the block whole. An entry waiting for its alias
// has no key.
std::optional<dos_directory::entry> read_record(const char* arena_, std::size_t arena_size_,
                                                std::size_t offset) {
    using entry = dos_directory::entry;
    if (offset >= arena_size_ ||
        offset + header_bytes(static_cast<unsigned char>(arena_[offset])) > arena_size_) {
        return std::nullopt;
    }
    record_layout r = layout_of(arena_ + offset);
    unsigned char flags = r.flags;
    std::size_t at = offset + r.text_at + r.text_length;
    if (at > arena_size_) {
        return std::nullopt;
    }
    std::string_view text(arena_ + offset + r.text_at, r.text_length);
    entry e;
    e.type = flags & type_mask;
    e.alias = (flags & alias_flag) != 0;
    if (flags & host_flag) {
        if (at + number_bytes > arena_size_) {
            return std::nullopt;
        }
        e.stored_host = text;
        unsigned number = number_at(arena_ + at);
        if (e.alias && number != 0 && !text.empty()) {
            e.key = {e.alias_text, lower_alias_of(text, number, e.alias_text)};
        }
        return e;
    }
    e.key = text;
    if (flags & case_flag) {
        if (at + mask_bytes(r.text_length) > arena_size_) {
            return std::nullopt;
        }
        e.case_mask = {arena_ + at, mask_bytes(r.text_length)};
    }
    return e;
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
    bool contains(const alias_form& form, std::size_t kept, unsigned number) {
        const std::vector<std::uint64_t>& bits = bits_of(form, kept);
        return number / 64 < bits.size() && ((bits[number / 64] >> (number % 64)) & 1) != 0;
    }
    void insert(const alias_form& form, std::size_t kept, unsigned number) {
        std::vector<std::uint64_t>& bits = bits_of(form, kept);
        if (number / 64 >= bits.size()) {
            bits.resize(std::max<std::size_t>(number / 64 + 1, 2 * bits.size()));
        }
        bits[number / 64] |= std::uint64_t{1} << (number % 64);
    }

  private:
    std::vector<std::uint64_t>& bits_of(const alias_form& form, std::size_t kept) {
        // The kept stem and the extension, told apart by a dot.
        char text[16];
        std::memcpy(text, form.stem, kept);
        text[kept] = '.';
        std::memcpy(text + kept + 1, form.ext, form.ext_length);
        std::string_view group(text, kept + 1 + form.ext_length);
        if (last_ == nullptr || last_group_ != group) {
            last_group_.assign(group);
            last_ = &groups_[last_group_];
        }
        return *last_;
    }
    std::unordered_map<std::string, std::vector<std::uint64_t>> groups_;
    std::string last_group_;
    std::vector<std::uint64_t>* last_ = nullptr;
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

struct directory_builder {
    block arena;
    block order; // std::uint32_t offsets
    std::size_t count = 0;
    bool failed = false;

    record_layout layout(std::uint32_t offset) const { return layout_of(arena.data + offset); }
    // The text of a record: the key of a name shown as it stands, the host
    // name of one that needs an alias.
    std::string_view text(std::uint32_t offset) const {
        record_layout r = layout(offset);
        return {arena.data + offset + r.text_at, r.text_length};
    }
    bool with_host(std::uint32_t offset) const { return (layout(offset).flags & host_flag) != 0; }
    // The key of a name shown as it stands.
    std::string_view key(std::uint32_t offset) const { return text(offset); }
    // The key of any entry, an alias made in room (16 bytes).
    std::string_view key(std::uint32_t offset, char* room) const {
        if (!with_host(offset)) {
            return text(offset);
        }
        std::string_view host_name = text(offset);
        unsigned number = number_at(host_name.data() + host_name.size());
        return {room, lower_alias_of(host_name, number, room)};
    }
    // Whether the entry still waits for its alias.
    bool pending(std::uint32_t offset) const {
        return (layout(offset).flags & (host_flag | alias_flag)) == host_flag;
    }
    // The stored host name of a record that has one.
    std::string_view stored_host(std::uint32_t offset) const { return text(offset); }
    // The host name of an entry being read: stored for a name that needs an
    // alias, else made from the key and its capitals.
    std::string host(std::uint32_t offset) const {
        if (with_host(offset)) {
            return std::string(text(offset));
        }
        return read_record(arena.data, arena.size, offset)
            .value_or(dos_directory::entry{})
            .host_name();
    }
    std::uint32_t* offsets() { return reinterpret_cast<std::uint32_t*>(order.data); }

    // Appends a record: with host_name (and room for its alias's number) for
    // a name that needs an alias, with the capitals of dos_spelling for a
    // name shown as it stands. Views into the arena may not be given back in.
    std::optional<std::uint32_t> append(unsigned char type, std::string_view record_key,
                                        std::string_view host_name,
                                        std::string_view dos_spelling = {}) {
        bool host_record = !host_name.empty();
        std::string_view record_text = host_record ? host_name : record_key;
        bool capitals = false;
        for (char c : dos_spelling) {
            capitals = capitals || (c >= 'A' && c <= 'Z');
        }
        capitals = capitals && !host_record;
        bool compact = !host_record && !capitals && !record_key.empty() &&
                       record_key.size() <= compact_length && (type == DT_REG || type == DT_DIR);
        std::size_t need = (compact ? 1 : 2) + record_text.size() +
                           (host_record ? number_bytes : 0) +
                           (capitals ? mask_bytes(record_key.size()) : 0);
        if (record_text.size() > 255 || arena.size + need > UINT32_MAX || !arena.grow(need)) {
            failed = true;
            return std::nullopt;
        }
        auto offset = static_cast<std::uint32_t>(arena.size);
        char* at = arena.data + arena.size;
        if (compact) {
            *at++ = static_cast<char>(compact_flag | (type == DT_DIR ? compact_directory : 0) |
                                      record_key.size());
        } else {
            *at++ = static_cast<char>(type | (host_record ? host_flag : 0) |
                                      (capitals ? case_flag : 0));
            *at++ = static_cast<char>(record_text.size());
        }
        if (!record_text.empty()) {
            std::memcpy(at, record_text.data(), record_text.size());
        }
        at += record_text.size();
        if (host_record) {
            std::memset(at, 0, number_bytes);
        }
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

    // Gives a waiting entry its alias: its number, in the room kept for it.
    void set_alias(std::uint32_t offset, unsigned number) {
        char* at = arena.data + offset;
        char* room = at + 2 + static_cast<unsigned char>(at[1]);
        room[0] = static_cast<char>(number & 0xFF);
        room[1] = static_cast<char>((number >> 8) & 0xFF);
        room[2] = static_cast<char>((number >> 16) & 0xFF);
        at[0] = static_cast<char>(at[0] | alias_flag);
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
        if (usable && ascii && !is_dos_device_name(host_name)) {
            offset = append(type, {folded, host_name.size()}, {},
                            capitals ? host_name : std::string_view());
        } else if (usable && !ascii && is_plain_candidate(host_name)) {
            std::string dos = utf8_to_cp437(host_name);
            for (std::size_t k = 0; k < dos.size(); ++k) {
                folded[k] = dos_lower(dos[k]);
            }
            offset = append(type, {folded, dos.size()}, {}, dos);
        } else {
            offset = append(type, {}, host_name);
        }
        if (!offset || !order.grow(sizeof(std::uint32_t))) {
            failed = true;
            return;
        }
        offsets()[count++] = *offset;
        order.size += sizeof(std::uint32_t);
    }

    bool key_in(const std::uint32_t* first, const std::uint32_t* last, std::string_view k) const {
        const std::uint32_t* at = std::lower_bound(
            first, last, k, [this](std::uint32_t a, std::string_view b) { return key(a) < b; });
        return at != last && key(*at) == k;
    }

    // Of the names that are one DOS name, the one first by its host bytes
    // keeps it; each other one becomes an entry waiting for an alias. The
    // kept names stay at the front of [all, end) in order, up to kept_end.
    bool set_twins_apart(std::uint32_t* all, std::uint32_t* end, std::uint32_t*& kept_end) {
        std::vector<std::uint32_t> twins;
        kept_end = all;
        for (std::uint32_t* group = all; group < end;) {
            std::uint32_t* group_end = group + 1;
            while (group_end < end && key(*group_end) == key(*group)) {
                ++group_end;
            }
            std::uint32_t* keeper = group;
            if (group_end - group > 1) {
                keeper =
                    std::min_element(group, group_end, [this](std::uint32_t a, std::uint32_t b) {
                        return host(a) < host(b);
                    });
                for (std::uint32_t* o = group; o < group_end; ++o) {
                    if (o == keeper) {
                        continue;
                    }
                    auto waiting = append(layout(*o).flags & type_mask, {}, host(*o));
                    if (!waiting) {
                        return false;
                    }
                    twins.push_back(*waiting);
                }
            }
            *kept_end++ = *keeper;
            group = group_end;
        }
        std::copy(twins.begin(), twins.end(), kept_end);
        return true;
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
        auto fetch = [this](std::uint32_t o) { __builtin_prefetch(arena.data + o); };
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
        std::sort(first, last, [this, depth](std::uint32_t a, std::uint32_t b) {
            return key(a).substr(std::min(depth, key(a).size())) <
                   key(b).substr(std::min(depth, key(b).size()));
        });
    }

    // Puts the aliases, which follow the kept names at kept_end and are
    // copied in host order at by_host, among the kept names by key. Their
    // keys rise in the runs that start at run_starts. The merge goes from
    // the back: the run whose last key is the largest gives up all its last
    // aliases that are larger than any other key left, found by a search
    // that doubles its step and then halves it, so that a long stretch of
    // aliases costs the making of a few of their keys.
    void merge_aliases(std::uint32_t* all, std::uint32_t* kept_end, std::uint32_t* last,
                       const std::vector<std::size_t>& run_starts, const std::uint32_t* by_host) {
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
            runs[r].last_key = key(by_host[end - 1], runs[r].room);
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
            const std::uint32_t* first = by_host + largest->start;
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

    // Sorts the entries, finds the names that share a DOS name and gives
    // aliases; aliased holds the aliased entries by host name afterwards.
    bool finish(block& aliased) {
        std::uint32_t* all = offsets();
        std::uint32_t* last = all + count;
        std::uint32_t* plain_end =
            std::partition(all, last, [this](std::uint32_t o) { return !pending(o); });
        auto by_key = [this](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); };
        sort_runs(all, plain_end, by_key,
                  [this](std::uint32_t* from, std::uint32_t* to) { radix_sort(from, to, 0); });
        std::uint32_t* kept_end = nullptr;
        if (!set_twins_apart(all, plain_end, kept_end)) {
            return false;
        }
        if (kept_end == last) {
            return true;
        }
        // Numbered in the order of the host names, each stem counting on from
        // where it stopped, past every name in DOS use.
        sort_runs(kept_end, last, [this](std::uint32_t a, std::uint32_t b) {
            return stored_host(a) < stored_host(b);
        });
        aliases_given taken;
        stem_numbers next_number;
        // Names in host order mostly share the form of the one before, and
        // their aliases mostly rise: where each rising run starts.
        alias_form last_form;
        unsigned* last_number = nullptr;
        std::vector<std::size_t> run_starts;
        char last_alias[16];
        std::size_t last_length = 0;
        for (std::uint32_t* o = kept_end; o < last; ++o) {
            alias_form form = alias_form_of(stored_host(*o));
            if (last_number == nullptr || !same_form(form, last_form)) {
                last_number = &next_number.next(form);
                last_form = form;
            }
            unsigned& number = *last_number;
            char alias[16];
            std::size_t length = 0;
            std::size_t kept = 0;
            for (;; ++number) {
                length = lower_alias_of(form, number, alias);
                kept = kept_of(form, number);
                if (!taken.contains(form, kept, number) &&
                    !key_in(all, kept_end, {alias, length})) {
                    break;
                }
            }
            if (number > most_number) {
                return false;
            }
            taken.insert(form, kept, number);
            set_alias(*o, number);
            ++number;
            std::string_view alias_key(alias, length);
            if (o == kept_end || alias_key < std::string_view(last_alias, last_length)) {
                run_starts.push_back(static_cast<std::size_t>(o - kept_end));
            }
            std::memcpy(last_alias, alias, length);
            last_length = length;
        }
        auto waiting = static_cast<std::size_t>(last - kept_end);
        if (!aliased.grow(waiting * sizeof(std::uint32_t))) {
            return false;
        }
        std::memcpy(aliased.data, kept_end, waiting * sizeof(std::uint32_t));
        aliased.size = waiting * sizeof(std::uint32_t);
        // Aliases of many forms met in turn make many short runs: sorted
        // afresh instead.
        constexpr std::size_t most_runs = 16;
        if (run_starts.size() > most_runs) {
            auto by_any_key = [this](std::uint32_t a, std::uint32_t b) {
                char room_a[16];
                char room_b[16];
                return key(a, room_a) < key(b, room_b);
            };
            std::vector<std::uint32_t> sorted(kept_end, last);
            std::sort(sorted.begin(), sorted.end(), by_any_key);
            merge_aliases(all, kept_end, last, {0}, sorted.data());
            return true;
        }
        merge_aliases(all, kept_end, last, run_starts,
                      reinterpret_cast<const std::uint32_t*>(aliased.data));
        return true;
    }
};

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

dos_directory::dos_directory(dos_directory&& other) noexcept {
    *this = std::move(other);
}

dos_directory& dos_directory::operator=(dos_directory&& other) noexcept {
    if (this != &other) {
        this->~dos_directory();
        arena_ = other.arena_;
        arena_size_ = other.arena_size_;
        order_ = other.order_;
        count_ = other.count_;
        aliased_ = other.aliased_;
        aliased_count_ = other.aliased_count_;
        heap_arena_ = other.heap_arena_;
        heap_order_ = other.heap_order_;
        heap_aliased_ = other.heap_aliased_;
        index_fd_ = other.index_fd_;
        index_order_at_ = other.index_order_at_;
        index_arena_at_ = other.index_arena_at_;
        sound_ = other.sound_;
        other.heap_arena_ = other.heap_order_ = other.heap_aliased_ = nullptr;
        other.index_fd_ = -1;
        other.count_ = other.aliased_count_ = other.arena_size_ = 0;
    }
    return *this;
}

dos_directory::~dos_directory() {
    std::free(heap_arena_);
    std::free(heap_order_);
    std::free(heap_aliased_);
    if (index_fd_ >= 0) {
        close(index_fd_);
    }
    heap_arena_ = heap_order_ = heap_aliased_ = nullptr;
    index_fd_ = -1;
}

namespace {

// The longest record: flags, a key and a mask of capitals.
constexpr std::size_t longest_record = 2 + 255 + 32;

// The record at offset in a block of size bytes, as a complete directory
// holds it; empty when it does not lie within the block whole or is not one.
std::optional<dos_directory::entry> parse_record(const char* arena_, std::size_t arena_size_,
                                                 std::size_t offset) {
    auto e = read_record(arena_, arena_size_, offset);
    if (!e) {
        return std::nullopt;
    }
    // An alias has its host name and number, and only an alias has them.
    bool with_host = (layout_of(arena_ + offset).flags & host_flag) != 0;
    if (e->alias != with_host || e->key.empty()) {
        return std::nullopt;
    }
    return e;
}

} // namespace

std::optional<dos_directory::entry> dos_directory::record(std::uint32_t offset) const {
    std::optional<entry> e;
    if (index_fd_ < 0) {
        e = parse_record(arena_, arena_size_, offset);
    } else if (offset < arena_size_) {
        // An index is checked record by record as it is read.
        probe_.resize(std::min<std::size_t>(longest_record, arena_size_ - offset));
        if (read_exactly(index_fd_, probe_.data(), probe_.size(), index_arena_at_ + offset)) {
            e = parse_record(probe_.data(), probe_.size(), 0);
        }
    }
    if (!e) {
        sound_ = false;
    }
    return e;
}

std::optional<std::uint32_t> dos_directory::offset_at(std::size_t k, bool aliased) const {
    if (index_fd_ < 0) {
        return aliased ? aliased_[k] : order_[k];
    }
    std::uint32_t offset = 0;
    std::uint64_t at = index_order_at_ + 4 * (aliased ? count_ + k : k);
    if (!read_exactly(index_fd_, &offset, sizeof offset, at)) {
        sound_ = false;
        return std::nullopt;
    }
    return offset;
}

dos_directory::entry dos_directory::at(std::size_t k) const {
    auto offset = offset_at(k, false);
    return (offset ? record(*offset) : std::nullopt).value_or(entry{});
}

std::optional<dos_directory::entry> dos_directory::search(bool aliased,
                                                          std::string_view wanted) const {
    std::size_t low = 0;
    std::size_t high = aliased ? aliased_count_ : count_;
    while (low < high) {
        std::size_t middle = low + (high - low) / 2;
        auto offset = offset_at(middle, aliased);
        auto e = offset ? record(*offset) : std::nullopt;
        if (!e) {
            return std::nullopt;
        }
        std::string host;
        std::string_view found = e->key;
        if (aliased) {
            host = e->host_name();
            found = host;
        }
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
} // namespace dos_names_detail

std::uint64_t dos_directory::looks() {
    return directory_looks;
}

std::optional<dos_directory> dos_directory::read(const std::string& host_dir,
                                                 std::string_view extra_name) {
    ++directory_looks;
    timespec read_start{};
    clock_gettime(CLOCK_REALTIME, &read_start);
    directory_builder builder;
    struct stat before {};
    struct stat after {};
    bool steady = false;
    int fd = open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (dir == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        if (extra_name.empty()) {
            return std::nullopt;
        }
    } else {
        bool have_before = fstat(fd, &before) == 0;
        bool extra_seen = false;
        bool complete = scan_directory(fd, [&](std::string_view name, unsigned char type) {
            if (name == "." || name == "..") {
                return;
            }
            extra_seen = extra_seen || name == extra_name;
            builder.add(name, type);
        });
        steady = complete && have_before && fstat(fd, &after) == 0 &&
                 same_directory(before, after) && settled(before, read_start);
        closedir(dir);
        if (extra_seen) {
            extra_name = {};
        }
    }
    if (!extra_name.empty()) {
        steady = false;
        builder.add(extra_name, DT_UNKNOWN);
    }
    block aliased;
    if (builder.failed || !builder.finish(aliased) || builder.failed) {
        return std::nullopt;
    }
    dos_directory d;
    d.arena_size_ = builder.arena.size;
    d.count_ = builder.count;
    d.aliased_count_ = aliased.size / sizeof(std::uint32_t);
    d.heap_arena_ = builder.arena.release();
    d.heap_order_ = builder.order.release();
    d.heap_aliased_ = aliased.release();
    d.arena_ = static_cast<const char*>(d.heap_arena_);
    d.order_ = static_cast<const std::uint32_t*>(d.heap_order_);
    d.aliased_ = static_cast<const std::uint32_t*>(d.heap_aliased_);
    // An index still valid for the directory as it is is kept.
    if (steady && d.count_ >= index_threshold && !from_index(host_dir)) {
        save_index(host_dir, before, d, d.arena_, d.arena_size_, d.order_, d.aliased_,
                   d.aliased_count_);
    }
    return d;
}

} // namespace tovik::host
