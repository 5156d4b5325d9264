// What the files of the DOS names share beside the name policy (the forms of
// aliases and the characters a name may hold): the tests and the index that
// tell whether a directory is as it was (the index file), and the record of
// the aliases given. Private to src/host.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

#include "dos/hash.h"
#include "dos/name_policy.h"
#include "host/name_lookup.h"

namespace tovik::host::dos_names_detail {

// How many names that need an alias a directory's reading holds before it
// sorts them into a run of the store (rounded down to a whole number of
// blocks of 16). Tests make it small, for stores of many runs.
extern std::size_t alias_run_length;

// ---- The index file ----

// Directories smaller than this are read in full each time: that costs less
// than keeping their index.
inline constexpr std::size_t index_threshold = 1000;

// True when a and b are the same directory with the same size, links and
// times.
bool same_directory(const struct stat& a, const struct stat& b);
// True when a change made after `read_start` is sure to give the directory
// another change time than `info` has. File systems stamp times from a clock
// that may lag by a tick, and some keep whole seconds only (their times have
// no nanoseconds), so a directory changed just before it was read is not
// indexed: a later change could carry the same time.
bool settled(const struct stat& info, const timespec& read_start);

// Reads size bytes at offset at of fd; false when fewer are there.
bool read_exactly(int fd, void* out, std::size_t size, std::uint64_t at);

// What a directory read in full keeps: the records of the names shown as
// they stand, every entry's order value, the aliased entries' values by
// host name, and the store of aliased names with where its blocks start.
struct directory_parts {
    const char* arena;
    std::size_t arena_size;
    const std::uint32_t* order;
    std::size_t count;
    const std::uint32_t* aliased;
    std::size_t aliased_count;
    const std::uint32_t* restarts; // one for each block of 16 aliased entries
    const char* aliases;
    std::size_t aliases_size;
};

// Writes the index of a directory read in full; any failure leaves none.
void save_index(const std::string& host_dir, const struct stat& info, const directory_parts& parts);
// The same in three steps, so that the writing may go on beside other work:
// begin_index makes the file ready (null when no index is to be written),
// write_index writes it on any thread (it takes nothing from the heap and
// touches nothing else), and end_index, on the thread that began it, puts
// it in place or removes it. The parts must stay until it is written.
struct index_writing;
struct index_writing_end {
    void operator()(index_writing* w) const;
};
using index_in_writing = std::unique_ptr<index_writing, index_writing_end>;
index_in_writing begin_index(const std::string& host_dir, const struct stat& info,
                             const directory_parts& parts);
void write_index(index_writing& w);
void end_index(index_writing& w);

// How many times this process has looked into a directory as a whole.
extern std::uint64_t directory_looks;

// The private scratch directory (C:\Swap), when there is one.
std::optional<std::string> scratch_directory();
// The name of a file of the scratch directory that belongs to host_dir.
std::string scratch_file_name(std::string_view prefix, std::string_view host_dir,
                              std::string_view suffix);
// Removes the index of host_dir, when there is one.
void remove_index(const std::string& host_dir);

// ---- The record of aliases given ----

// The largest number an alias is given: '~' and seven digits are the most
// a DOS name's stem holds.
inline constexpr unsigned most_alias_number = 9'999'999;

// What the last reading of a directory saw of it: its change time then (in
// nanoseconds), and whether that reading began late enough after it that
// any later change has another time. An entry born after that reading has
// a later birth time; an entry unchanged since has an earlier change time.
struct directory_stamp {
    std::int64_t changed = 0;
    bool settled = false;
};

// An entry's claim in the record: its host name and its alias's number, or
// 0 for a case twin that keeps its own name. `plain` marks a safe DOS name
// (held as an alias because of a case twin or of a name with '~').
struct alias_claim {
    std::string_view host;
    unsigned number = 0;
    bool plain = false;
};

// The record of the aliases given in one directory, locked while this
// lives: the browser and every interpreter share it.
class alias_record {
  public:
    // The record of host_dir (info: the directory as it was read), locked;
    // null when there is no private scratch directory. A record that is
    // damaged, foreign or unreadable is as none.
    static std::unique_ptr<alias_record> open(const std::string& host_dir, const struct stat& info);
    alias_record(const alias_record&) = delete;
    alias_record& operator=(const alias_record&) = delete;
    ~alias_record();

    // How many claims it holds, and how many of them were added to it.
    std::size_t size() const { return whole_.count + added_.count; }
    std::size_t added() const { return added_.count; }

    // Claims in the order of their host names, read from a file; a claim's
    // host name holds until the next one is read.
    class reader {
      public:
        // With hash, the bytes read are added to it.
        reader(int fd, std::uint64_t from, std::uint64_t size, record_hash* hash = nullptr);
        bool next(alias_claim& claim);
        bool broken() const { return broken_; }

      private:
        static constexpr std::size_t buffer_size = 1 << 16;
        bool fill(std::size_t wanted);
        int fd_;
        std::uint64_t at_;
        std::uint64_t end_;
        std::unique_ptr<char[]> buffer_;
        std::size_t used_ = 0;
        std::size_t filled_ = 0;
        record_hash* hash_;
        bool broken_ = false;
        // The host name of the claim read last.
        char name_[256] = {};
        std::size_t length_ = 0;
    };
    // The claims of the record and of its additions, merged.
    class merged_reader {
      public:
        merged_reader(reader whole, reader added)
            : whole_(std::move(whole)), added_(std::move(added)) {}
        bool next(alias_claim& claim);
        bool broken() const { return broken_ || whole_.broken() || added_.broken(); }

      private:
        bool broken_ = false; // one host name claimed in both files
        reader whole_;
        reader added_;
        alias_claim from_whole_;
        alias_claim from_added_;
        bool has_whole_ = false;
        bool has_added_ = false;
        bool took_whole_ = false;
        bool started_ = false;
    };
    merged_reader claims() const;
    reader added_claims() const;

    // A claim met broken or contradicting another (two entries holding one
    // alias): the record is not to be believed, though its checksum is
    // right. forget() then puts it away, so that the directory is read as
    // if for the first time and the record made again.
    void damaged() { damaged_ = true; }
    bool is_damaged() const { return damaged_; }
    void forget();

    // What the last reading of the directory saw, when it is known.
    const std::optional<directory_stamp>& stamp() const { return stamp_; }
    // Keeps what this reading saw (info: the directory before it).
    void stamp_reading(const struct stat& info, bool settled);

    // The claims of safe DOS names, by host name.
    const std::unordered_map<std::string, unsigned>& plain_claims() const { return plain_claims_; }
    // True when key (in DOS lower case) is an alias the record holds, or
    // may be one (a name whose hash is an alias's).
    bool holds_alias(std::string_view key);

    // A record made anew: claims added in the order of their host names,
    // then put in place of the old one whole.
    class writer {
      public:
        // A whole record, or (additions) the claims added to this one.
        writer(alias_record& record, bool additions);
        writer(const writer&) = delete;
        writer& operator=(const writer&) = delete;
        ~writer();
        void add(std::string_view host, unsigned number, bool plain);
        bool commit();

      private:
        static constexpr std::size_t buffer_size = 1 << 16;
        void flush();
        alias_record& record_;
        bool additions_;
        std::string temporary_;
        int fd_ = -1;
        bool ok_ = false;
        std::string buffer_;
        std::size_t body_from_ = 0; // where in buffer_ the body starts
        std::uint64_t count_ = 0;
        std::uint64_t plain_count_ = 0;
        std::uint64_t body_size_ = 0;
        char last_[256];
        std::size_t last_length_ = 0;
        record_hash hash_;
    };

  private:
    // A file of the record: the whole record, or what was added to it.
    struct part {
        int fd = -1;
        std::uint64_t body_at = 0;
        std::uint64_t body_size = 0;
        std::size_t count = 0;
        std::uint64_t checksum = 0;
    };
    alias_record() = default;
    void load();
    part load_part(std::string_view suffix, std::uint64_t base);
    std::string scratch_;
    std::string host_dir_;
    struct stat info_ {};
    int lock_fd_ = -1;
    part whole_;
    part added_;
    std::unordered_map<std::string, unsigned> plain_claims_;
    std::vector<std::uint64_t> alias_keys_;
    bool keys_made_ = false;
    bool damaged_ = false;
    std::optional<directory_stamp> stamp_;
    void load_stamp();
};

} // namespace tovik::host::dos_names_detail
