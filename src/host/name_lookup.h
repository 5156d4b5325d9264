// One host directory's names as DOS sees them, and finding a host entry by
// its DOS name, for the path walk of the DOS layer and for DIR.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/owned.h"

namespace tovik::host {

namespace dos_names_detail {
struct directory_builder;
}

// The names of one host directory (without "." and ".."), each with its DOS
// name: the host name in code page 437 when it is a safe DOS name that no
// other entry shares without regard to case and that is no DOS device, else
// a stable alias (LONGFI~1.TXT). Kept in the order of the DOS names folded to
// lower case, in which every DOS name occurs once.
//
// The names live in two blocks of memory, so that a directory of a million
// names costs little more than its names: the names shown as they stand as
// records of a few bytes besides the name, and the names that need an
// alias sorted and front-coded, a few bytes each when they share a stem. A directory read in full
// is also written as an index into the private scratch directory (C:\Swap), so that later lookups
// in a large directory cost a binary search; an index is used only while the directory's identity
// and change times are those it was made from.
class dos_directory {
  public:
    struct entry {
        std::string_view key;         // the DOS name in DOS lower case
        std::string_view stored_host; // an aliased entry's host name
        std::string_view case_mask;   // a bit for each letter of key that is a capital
        unsigned char type = 0;       // the directory's d_type of the entry
        bool alias = false;
        unsigned number = 0; // an alias's number

        // The host name: an aliased entry's as stored, else the DOS
        // spelling in UTF-8.
        std::string host_name() const;
        // The DOS name as DOS shows it: the host spelling in code page 437,
        // or the alias in upper case.
        std::string dos_name() const;
        // True when the host name starts with a dot.
        bool dotted() const { return alias ? stored_host.starts_with('.') : key.starts_with('.'); }

        // An alias's host name and alias are made again from the store
        // when its entry is read: its stored_host and key view these texts,
        // which go with each copy of the entry.
        char alias_text[16] = {};
        char host_text[256];

        entry() = default;
        entry(const entry& other) { *this = other; }
        entry& operator=(const entry& other) {
            if (this != &other) {
                bool own_key = other.key.data() == other.alias_text;
                bool own_host = other.stored_host.data() == other.host_text;
                std::copy(other.alias_text, other.alias_text + sizeof alias_text, alias_text);
                if (own_host) {
                    std::copy(other.host_text, other.host_text + other.stored_host.size(),
                              host_text);
                }
                key = own_key ? std::string_view(alias_text, other.key.size()) : other.key;
                stored_host = own_host ? std::string_view(host_text, other.stored_host.size())
                                       : other.stored_host;
                case_mask = other.case_mask;
                type = other.type;
                alias = other.alias;
                number = other.number;
            }
            return *this;
        }
    };

    dos_directory();
    dos_directory(dos_directory&& other) noexcept;
    dos_directory& operator=(dos_directory&& other) noexcept;
    ~dos_directory();

    // Reads host_dir in full (and writes its index when it is large). With
    // extra_name, a name not in the directory is taken in as if it were,
    // for the DOS name a new entry would get. Empty when the directory
    // cannot be read.
    static std::optional<dos_directory> read(const std::string& host_dir,
                                             std::string_view extra_name = {});
    // The directory's index, when it is valid for the directory as it is
    // now, else empty. Its records are read as they are compared, so the
    // views of an entry it gives hold until its next lookup.
    static std::optional<dos_directory> from_index(const std::string& host_dir);

    std::size_t size() const { return count_; }
    // The k-th entry in the order of the DOS names.
    entry at(std::size_t k) const;
    // Calls visit(entry, directories_pass) for each entry in the order of the
    // DOS names, until visit returns false (then false). With
    // directories_first the walk is made twice: the first pass, for the
    // directories, passes over the regular files without reading their
    // records; the second gives every entry again. A link or an entry of
    // unknown type comes in both passes, for visit to tell which it is.
    template <class Visit>
    bool for_each_in_order(bool directories_first, Visit&& visit) const {
        for (int pass = 0; pass < (directories_first ? 2 : 1); ++pass) {
            bool directories_pass = directories_first && pass == 0;
            for (std::size_t k = 0; k < count_; ++k) {
                if (directories_pass) {
                    if (regular_file(k)) {
                        continue;
                    }
                } else if (const void* ahead = record_address(k + prefetch_distance)) {
                    __builtin_prefetch(ahead);
                }
                if (!visit(at(k), directories_pass)) {
                    return false;
                }
            }
        }
        return true;
    }
    // The entry whose DOS name is dos_name (any case of A to Z).
    std::optional<entry> find(std::string_view dos_name) const;
    // The entry of a host name.
    std::optional<entry> find_host(std::string_view host_name) const;
    // False when an index turned out damaged; its answers are not to be used.
    bool sound() const { return sound_; }
    // How many times this process has looked into a directory as a whole:
    // read it, or opened its index.
    static std::uint64_t looks();

  private:
    friend struct dos_names_detail::directory_builder;
    // An order value with this bit names an aliased entry by its number in
    // the store of aliased names, which keeps them in blocks of alias_block.
    static constexpr std::uint32_t alias_tag = 0x80000000u;
    static constexpr std::size_t alias_block = 16;
    // An order value with this bit names an entry that is no regular file;
    // the bits of value_mask are the record's offset or the alias's number.
    static constexpr std::uint32_t other_tag = 0x40000000u;
    static constexpr std::uint32_t value_mask = 0x3FFFFFFFu;

    // How far ahead of the entry being read in a walk its successors'
    // records are fetched: enough for the memory's latency, at a few
    // hundred nanoseconds each.
    static constexpr std::size_t prefetch_distance = 16;

    // Where the k-th entry's record lies, to have it fetched into the cache
    // ahead of at(k) (the records lie in the order the directory gave
    // them); null for a k past the end or for an index read through its file.
    const void* record_address(std::size_t k) const {
        if (index_fd_.get() >= 0 || k >= count_) {
            return nullptr;
        }
        std::uint32_t value = order_[k];
        return (value & alias_tag) == 0 ? arena_ + (value & value_mask)
                                        : aliases_ + restarts_[(value & value_mask) / alias_block];
    }
    // True when the k-th entry is a regular file by its directory entry
    // (DT_REG), told from the order alone without reading its record.
    bool regular_file(std::size_t k) const;
    // The entry of an order value, into e; false when it is not one.
    bool record(std::uint32_t value, entry& e) const;
    bool aliased_record(std::size_t id, entry& e) const;
    // The bytes of a block of the aliased entries' store, from memory or
    // read from the index; false when they are not whole.
    bool alias_block_bytes(std::size_t number_of_block, const char*& bytes,
                           std::size_t& size) const;

    // The index being written from the parts beside the directory's use,
    // when it is: declared before them, so that it is done with before
    // they are replaced (and, by the destructor, before they are freed).
    struct index_job;
    std::unique_ptr<index_job> index_job_;
    // The records of the names shown as they stand.
    const char* arena_ = nullptr;
    std::size_t arena_size_ = 0;
    // Every entry's order value, in the order of the DOS names.
    const std::uint32_t* order_ = nullptr;
    std::size_t count_ = 0;
    // The aliased entries' order values, by host name.
    const std::uint32_t* aliased_ = nullptr;
    std::size_t aliased_count_ = 0;
    // The aliased entries' store, and where each of its blocks starts.
    const char* aliases_ = nullptr;
    std::size_t aliases_size_ = 0;
    const std::uint32_t* restarts_ = nullptr;
    // What the views above lie in.
    malloc_block heap_arena_;
    malloc_block heap_order_;
    malloc_block heap_aliased_;
    malloc_block heap_aliases_;
    malloc_block heap_restarts_;
    // An index is read through its file: where its parts lie.
    unique_fd index_fd_;
    std::uint64_t index_order_at_ = 0;
    std::uint64_t index_restarts_at_ = 0;
    std::uint64_t index_aliases_at_ = 0;
    std::uint64_t index_arena_at_ = 0;
    mutable std::string probe_;
    mutable bool sound_ = true;
    // The aliased entry decoded last, from which the next one of its block
    // is decoded in one step; and an index's block last read.
    struct alias_cursor;
    mutable std::unique_ptr<alias_cursor> cursor_;
    mutable std::string index_block_;
    mutable std::size_t index_block_number_ = SIZE_MAX;

    std::optional<std::uint32_t> offset_at(std::size_t k, bool aliased) const;
    // A binary search of the order by DOS key, or with `aliased` of the
    // aliased entries' order by host name.
    std::optional<entry> search(bool aliased, std::string_view wanted) const;
};

// The host name of the entry of host_dir whose DOS name is dos_component.
// Empty when there is none.
std::optional<std::string> find_host_name(const std::string& host_dir,
                                          std::string_view dos_component);

} // namespace tovik::host
