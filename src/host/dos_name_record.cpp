// The record of the aliases a directory's entries were given, kept in the
// private scratch directory (C:\Swap) as a DOS disk keeps its short names
// beside the long ones: an entry keeps its alias while it exists, and an
// alias once given is never given to another entry while the record lasts.
//
// A record is a header (what it is, the directory it belongs to) and the
// claims in the order of their host names, each a flags byte, the alias's
// number in three bytes, how many bytes of its host name it shares with the
// claim before, and the length and bytes of the rest. Claims added while
// they are few go into a second file of the same form, which names the
// record it adds to by its checksum. Each file is only ever replaced whole
// (written beside, then renamed over), under a lock that the browser and
// its interpreters share, and believed only when it is whole, ours and made
// for this directory.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/dos_drives.h"
#include "host/dos_names_detail.h"
#include "host/system.h"

namespace tovik::host::dos_names_detail {

namespace {

constexpr char record_magic[8] = {'T', 'O', 'V', 'A', 'L', 'I', 'A', '2'};
constexpr std::size_t claim_header = 6;
constexpr unsigned char plain_flag = 1;

struct record_header {
    char magic[8];
    std::uint64_t device;
    std::uint64_t inode;
    std::uint64_t path_length;
    std::uint64_t count;
    std::uint64_t body_size;
    std::uint64_t checksum;
    // For the file of additions, the checksum of the record it adds to.
    std::uint64_t base;
    // How many claims are of safe DOS names.
    std::uint64_t plain_count;
};

std::string record_name(std::string_view host_dir, std::string_view suffix) {
    return scratch_file_name("aliases-", host_dir, suffix);
}

// True for a file of ours that nobody else may write.
bool ours(int fd, struct stat& file) {
    return fd >= 0 && fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && file.st_uid == geteuid() &&
           (file.st_mode & 022) == 0;
}

// ---- The stamps of directories read ----
//
// What the last reading of each directory saw is kept in one file of the
// scratch directory, in sets of slots chosen by a hash of the directory's
// path: a file for each directory read would fill it with files, and a
// stamp lost to another directory only makes the next reading a first one.
// A slot is written in one piece under the lock and believed only whole.

constexpr std::uint64_t stamp_magic = 0x31504D5453564F54ULL; // "TOVSTMP1"
constexpr std::size_t stamp_sets = 256;                      // 1,024 directories in 64 KiB
constexpr std::size_t stamp_ways = 4;

struct stamp_slot {
    std::uint64_t magic;
    std::uint64_t path_hash;
    std::uint64_t device;
    std::uint64_t inode;
    std::int64_t changed;
    std::uint64_t settled;
    std::uint64_t written; // when, for the choice of a slot to reuse
    std::uint64_t check;
};
static_assert(sizeof(stamp_slot) == 64);

std::uint64_t check_of(const stamp_slot& slot) {
    record_hash hash;
    hash.add(reinterpret_cast<const char*>(&slot), offsetof(stamp_slot, check));
    return hash.value();
}

std::int64_t change_time(const struct stat& info) {
    return info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec;
}

} // namespace

// ---- Reading a record ----

alias_record::reader::reader(int fd, std::uint64_t from, std::uint64_t size, record_hash* hash)
    : fd_(fd), at_(from), end_(from + size), buffer_(std::make_unique<char[]>(buffer_size)),
      hash_(hash) {}

bool alias_record::reader::fill(std::size_t wanted) {
    if (used_ + wanted <= filled_) {
        return true;
    }
    std::memmove(buffer_.get(), buffer_.get() + used_, filled_ - used_);
    filled_ -= used_;
    used_ = 0;
    std::uint64_t left = end_ - at_;
    std::size_t room = std::min<std::uint64_t>(buffer_size - filled_, left);
    if (room > 0) {
        if (!read_exactly(fd_, buffer_.get() + filled_, room, at_)) {
            return false;
        }
        if (hash_ != nullptr) {
            hash_->add(buffer_.get() + filled_, room);
        }
        filled_ += room;
        at_ += room;
    }
    return used_ + wanted <= filled_;
}

bool alias_record::reader::next(alias_claim& claim) {
    if (fd_ < 0 || (used_ == filled_ && at_ == end_)) {
        return false;
    }
    // The longest claim is mostly in the buffer already.
    if (used_ + claim_header + 255 > filled_) {
        if (!fill(claim_header)) {
            broken_ = true;
            return false;
        }
        auto rest = static_cast<unsigned char>(buffer_[used_ + 5]);
        if (!fill(claim_header + rest)) {
            broken_ = true;
            return false;
        }
    }
    const char* at = buffer_.get() + used_;
    auto shared = static_cast<unsigned char>(at[4]);
    auto rest = static_cast<unsigned char>(at[5]);
    claim.plain = (static_cast<unsigned char>(at[0]) & plain_flag) != 0;
    claim.number = static_cast<unsigned>(static_cast<unsigned char>(at[1])) |
                   (static_cast<unsigned>(static_cast<unsigned char>(at[2])) << 8) |
                   (static_cast<unsigned>(static_cast<unsigned char>(at[3])) << 16);
    // Each claim whole, after the one before in the order of the host
    // names, with a number an alias may have (or 0 for a twin that keeps
    // its name), and marked as a safe DOS name only when it is one.
    bool after_last = length_ == 0 || [&] {
        std::size_t most =
            std::min<std::size_t>(rest, length_ - std::min<std::size_t>(shared, length_));
        int order = std::memcmp(at + claim_header, name_ + shared, most);
        return order > 0 || (order == 0 && rest > length_ - shared);
    }();
    if (shared > length_ || shared + rest == 0 || shared + rest > 255 ||
        (static_cast<unsigned char>(at[0]) & ~plain_flag) != 0 ||
        (claim.number == 0 && !claim.plain) || claim.number > most_alias_number || !after_last) {
        broken_ = true;
        return false;
    }
    std::memcpy(name_ + shared, at + claim_header, rest);
    length_ = shared + rest;
    claim.host = {name_, length_};
    if (claim.plain != is_plain_candidate(claim.host)) {
        broken_ = true;
        return false;
    }
    used_ += claim_header + rest;
    return true;
}

std::unique_ptr<alias_record> alias_record::open(const std::string& host_dir,
                                                 const struct stat& info) {
    auto scratch = scratch_directory();
    if (!scratch || *scratch == host_dir) {
        return nullptr;
    }
    std::unique_ptr<alias_record> r(new alias_record);
    r->scratch_ = *scratch;
    r->host_dir_ = host_dir;
    r->info_ = info;
    // One lock for all the records of a scratch directory: a lock file for
    // each directory would fill it with files.
    r->lock_fd_ = ::open(join_host(*scratch, "aliases.lock").c_str(),
                         O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (r->lock_fd_ < 0) {
        return nullptr;
    }
    while (flock(r->lock_fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return nullptr;
        }
    }
    r->load();
    r->load_stamp();
    return r;
}

alias_record::~alias_record() {
    for (const part& p : {whole_, added_}) {
        if (p.fd >= 0) {
            close(p.fd);
        }
    }
    if (lock_fd_ >= 0) {
        close(lock_fd_); // and with it the lock
    }
}

alias_record::part alias_record::load_part(std::string_view suffix, std::uint64_t base) {
    part p;
    p.fd = ::open(join_host(scratch_, record_name(host_dir_, suffix)).c_str(),
                  O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat file {};
    record_header header{};
    // Only a file of ours that nobody else may write, made for this very
    // directory; anything else is as none.
    bool believed = ours(p.fd, file) && read_exactly(p.fd, &header, sizeof header, 0) &&
                    std::memcmp(header.magic, record_magic, sizeof record_magic) == 0 &&
                    header.device == static_cast<std::uint64_t>(info_.st_dev) &&
                    header.inode == static_cast<std::uint64_t>(info_.st_ino) &&
                    header.path_length == host_dir_.size() && header.base == base &&
                    sizeof header + header.path_length + header.body_size ==
                        static_cast<std::uint64_t>(file.st_size);
    if (believed) {
        std::string path(host_dir_.size(), '\0');
        believed = read_exactly(p.fd, path.data(), path.size(), sizeof header) && path == host_dir_;
    }
    p.body_at = sizeof header + header.path_length;
    p.body_size = header.body_size;
    // Every claim whole and the body as it was written (in the order of the
    // host names, as only a record written whole is).
    if (believed && header.plain_count == 0) {
        // Nothing to take from the claims before they are met in turn.
        record_hash hash;
        auto chunk = std::make_unique<char[]>(1 << 16);
        for (std::uint64_t at = 0; at < p.body_size && believed;) {
            auto size =
                static_cast<std::size_t>(std::min<std::uint64_t>(1 << 16, p.body_size - at));
            believed = read_exactly(p.fd, chunk.get(), size, p.body_at + at);
            hash.add(chunk.get(), size);
            at += size;
        }
        p.checksum = hash.value();
        p.count = header.count;
        believed = believed && p.checksum == header.checksum;
    } else if (believed) {
        record_hash hash;
        reader claims(p.fd, p.body_at, p.body_size, &hash);
        alias_claim claim;
        std::uint64_t count = 0;
        std::uint64_t plain = 0;
        while (claims.next(claim)) {
            if (claim.plain) {
                plain_claims_.emplace(std::string(claim.host), claim.number);
                ++plain;
            }
            ++count;
        }
        p.checksum = hash.value();
        believed = !claims.broken() && count == header.count && plain == header.plain_count &&
                   p.checksum == header.checksum;
        p.count = count;
    }
    if (!believed) {
        if (p.fd >= 0) {
            close(p.fd);
        }
        p = part{};
    }
    return p;
}

void alias_record::load() {
    whole_ = load_part(".rec", 0);
    if (whole_.fd < 0) {
        plain_claims_.clear();
        return;
    }
    // Added to this record, and to no other.
    added_ = load_part(".new", whole_.checksum);
}

void alias_record::forget() {
    for (part* p : {&whole_, &added_}) {
        if (p->fd >= 0) {
            close(p->fd);
        }
        *p = part{};
    }
    for (const char* suffix : {".rec", ".new"}) {
        unlink(join_host(scratch_, record_name(host_dir_, suffix)).c_str());
    }
    plain_claims_.clear();
    alias_keys_.clear();
    keys_made_ = false;
    damaged_ = false;
}

namespace {

// The stamps' file, open for reading and writing; -1 when it cannot be
// believed.
int open_stamps(const std::string& scratch) {
    int fd = ::open(join_host(scratch, "aliases.stamps").c_str(),
                    O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat file {};
    if (fd >= 0 && !ours(fd, file)) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// The set of slots of a path's hash; the slots past the file's end are
// free.
bool read_set(int fd, std::uint64_t path_hash, stamp_slot (&slots)[stamp_ways]) {
    std::memset(slots, 0, sizeof slots);
    auto* into = reinterpret_cast<char*>(slots);
    auto at = static_cast<off_t>((path_hash % stamp_sets) * sizeof slots);
    for (std::size_t got = 0; got < sizeof slots;) {
        ssize_t n = pread(fd, into + got, sizeof slots - got, at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

void alias_record::load_stamp() {
    int fd = open_stamps(scratch_);
    if (fd < 0) {
        return;
    }
    std::uint64_t path_hash = fnv1a(host_dir_);
    stamp_slot slots[stamp_ways] = {};
    if (read_set(fd, path_hash, slots)) {
        for (const stamp_slot& slot : slots) {
            if (slot.magic == stamp_magic && slot.path_hash == path_hash &&
                slot.device == static_cast<std::uint64_t>(info_.st_dev) &&
                slot.inode == static_cast<std::uint64_t>(info_.st_ino) &&
                slot.check == check_of(slot) && slot.settled <= 1) {
                stamp_ = directory_stamp{slot.changed, slot.settled == 1};
                break;
            }
        }
    }
    close(fd);
}

void alias_record::stamp_reading(const struct stat& info, bool settled) {
    if (stamp_ && stamp_->changed == change_time(info) && stamp_->settled == settled) {
        return;
    }
    int fd = open_stamps(scratch_);
    if (fd < 0) {
        return;
    }
    std::uint64_t path_hash = fnv1a(host_dir_);
    std::uint64_t set_at = (path_hash % stamp_sets) * stamp_ways * sizeof(stamp_slot);
    // Under a limit on the size of the files written that the slot would
    // pass, the stamp is not kept: the write would end the process.
    struct rlimit most {};
    if (getrlimit(RLIMIT_FSIZE, &most) == 0 && most.rlim_cur != RLIM_INFINITY &&
        most.rlim_cur < set_at + stamp_ways * sizeof(stamp_slot)) {
        close(fd);
        return;
    }
    stamp_slot slots[stamp_ways] = {};
    if (!read_set(fd, path_hash, slots)) {
        close(fd);
        return;
    }
    // This directory's slot, else a free one, else the one written longest ago.
    std::size_t chosen = 0;
    int best = -1;
    for (std::size_t k = 0; k < stamp_ways; ++k) {
        const stamp_slot& slot = slots[k];
        bool whole = slot.magic == stamp_magic && slot.check == check_of(slot);
        int rank = !whole ? 2 : slot.path_hash == path_hash ? 3 : 0;
        if (rank > best || (rank == best && rank == 0 && slot.written < slots[chosen].written)) {
            best = rank;
            chosen = k;
        }
        if (rank == 3) {
            break;
        }
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    stamp_slot slot{};
    slot.magic = stamp_magic;
    slot.path_hash = path_hash;
    slot.device = static_cast<std::uint64_t>(info.st_dev);
    slot.inode = static_cast<std::uint64_t>(info.st_ino);
    slot.changed = change_time(info);
    slot.settled = settled ? 1 : 0;
    slot.written = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL +
                   static_cast<std::uint64_t>(now.tv_nsec);
    slot.check = check_of(slot);
    if (pwrite(fd, &slot, sizeof slot, static_cast<off_t>(set_at + chosen * sizeof slot)) ==
        static_cast<ssize_t>(sizeof slot)) {
        stamp_ = directory_stamp{slot.changed, settled};
    }
    close(fd);
}

bool alias_record::merged_reader::next(alias_claim& claim) {
    if (!started_) {
        started_ = true;
        has_whole_ = whole_.next(from_whole_);
        has_added_ = added_.next(from_added_);
    } else if (took_whole_) {
        has_whole_ = whole_.next(from_whole_);
    } else {
        has_added_ = added_.next(from_added_);
    }
    if (!has_whole_ && !has_added_) {
        return false;
    }
    // The additions name entries the record did not.
    broken_ = broken_ || (has_whole_ && has_added_ && from_whole_.host == from_added_.host);
    took_whole_ = has_whole_ && (!has_added_ || from_whole_.host < from_added_.host);
    claim = took_whole_ ? from_whole_ : from_added_;
    return true;
}

alias_record::merged_reader alias_record::claims() const {
    return merged_reader(reader(whole_.fd, whole_.body_at, whole_.fd < 0 ? 0 : whole_.body_size),
                         added_claims());
}

alias_record::reader alias_record::added_claims() const {
    return reader(added_.fd, added_.body_at, added_.fd < 0 ? 0 : added_.body_size);
}

bool alias_record::holds_alias(std::string_view key) {
    // Only a name of an alias's shape, a stem, '~', digits and an
    // extension of at most three, may be one.
    std::size_t dot = key.find('.');
    std::string_view base = key.substr(0, dot);
    std::size_t tilde = base.rfind('~');
    if (tilde == std::string_view::npos || tilde + 1 == base.size() || base.size() > 8 ||
        (dot != std::string_view::npos && key.size() - dot - 1 > 3) ||
        !std::all_of(base.begin() + static_cast<std::ptrdiff_t>(tilde) + 1, base.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    // The aliases held, as hashes of their texts: made when first asked for.
    if (!keys_made_) {
        keys_made_ = true;
        auto all = claims();
        alias_claim claim;
        char room[16];
        while (all.next(claim)) {
            if (claim.number != 0) {
                alias_keys_.push_back(
                    fnv1a({room, lower_alias_of(claim.host, claim.number, room)}));
            }
        }
        damaged_ = damaged_ || all.broken();
        std::sort(alias_keys_.begin(), alias_keys_.end());
    }
    return std::binary_search(alias_keys_.begin(), alias_keys_.end(), fnv1a(key));
}

// ---- Writing a record ----

alias_record::writer::writer(alias_record& record, bool additions)
    : record_(record), additions_(additions) {
    temporary_ = join_host(record.scratch_, "aliases-XXXXXX");
    fd_ = mkostemp(temporary_.data(), O_CLOEXEC);
    ok_ = fd_ >= 0;
    buffer_.reserve(buffer_size);
    // The header is written last, when the counts are known.
    record_header header{};
    buffer_.append(reinterpret_cast<const char*>(&header), sizeof header);
    buffer_.append(record.host_dir_);
    body_from_ = buffer_.size();
}

alias_record::writer::~writer() {
    if (fd_ >= 0) {
        close(fd_);
        unlink(temporary_.c_str());
    }
}

void alias_record::writer::flush() {
    hash_.add(buffer_.data() + body_from_, buffer_.size() - body_from_);
    body_from_ = 0;
    ok_ = ok_ && host::write_all(fd_, buffer_);
    buffer_.clear();
}

void alias_record::writer::add(std::string_view host, unsigned number, bool plain) {
    if (host.empty() || host.size() > 255 || number > most_alias_number ||
        (count_ > 0 && !(std::string_view(last_, last_length_) < host))) {
        ok_ = false;
        return;
    }
    // Each host name is written as what it shares with the one before and
    // the rest: names in order mostly share most of their bytes.
    std::size_t shared = 0;
    std::size_t most = std::min(last_length_, host.size());
    while (shared < most && last_[shared] == host[shared]) {
        ++shared;
    }
    std::size_t rest = host.size() - shared;
    char head[claim_header] = {static_cast<char>(plain ? plain_flag : 0),
                               static_cast<char>(number & 0xFF),
                               static_cast<char>((number >> 8) & 0xFF),
                               static_cast<char>((number >> 16) & 0xFF),
                               static_cast<char>(shared),
                               static_cast<char>(rest)};
    buffer_.append(head, sizeof head);
    buffer_.append(host.substr(shared));
    body_size_ += sizeof head + rest;
    plain_count_ += plain ? 1 : 0;
    std::memcpy(last_ + shared, host.data() + shared, rest);
    last_length_ = host.size();
    ++count_;
    if (buffer_.size() >= buffer_size) {
        flush();
    }
}

bool alias_record::writer::commit() {
    flush();
    record_header header{};
    std::memcpy(header.magic, record_magic, sizeof record_magic);
    header.device = static_cast<std::uint64_t>(record_.info_.st_dev);
    header.inode = static_cast<std::uint64_t>(record_.info_.st_ino);
    header.path_length = record_.host_dir_.size();
    header.count = count_;
    header.plain_count = plain_count_;
    header.body_size = body_size_;
    header.checksum = hash_.value();
    header.base = additions_ ? record_.whole_.checksum : 0;
    // A record that lasts (C:\Swap mapped to a disk) reaches the disk before
    // it replaces the old one: a crash leaves one or the other whole.
    ok_ = ok_ && pwrite(fd_, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
          fdatasync(fd_) == 0;
    ok_ = close(fd_) == 0 && ok_;
    fd_ = -1;
    std::string final_name =
        join_host(record_.scratch_, record_name(record_.host_dir_, additions_ ? ".new" : ".rec"));
    if (!ok_ || rename(temporary_.c_str(), final_name.c_str()) != 0) {
        unlink(temporary_.c_str());
        return false;
    }
    // A whole record holds what was added to the one it replaces.
    if (!additions_) {
        unlink(join_host(record_.scratch_, record_name(record_.host_dir_, ".new")).c_str());
    }
    return true;
}

} // namespace tovik::host::dos_names_detail
