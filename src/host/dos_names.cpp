// Host names as DOS sees them: safe names as they stand, every other name
// (and every name another entry shares in DOS, and every device name) as a
// short alias that is stable for the directory's contents.
//
// Finding a host entry by its DOS name and the DOS name of a host entry,
// with the answers of this process kept.
#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/codepage.h"
#include "host/dos_drives.h"
#include "host/dos_names_detail.h"
#include "host/name_lookup.h"

namespace tovik::host {

using namespace dos_names_detail;

namespace {

bool exists(const std::string& host_dir, std::string_view host_name) {
    struct stat info {};
    return lstat(join_host(host_dir, host_name).c_str(), &info) == 0;
}

// An answer of an index holds only when the host agrees with it.
bool confirmed(const std::string& host_dir, const dos_directory::entry& e) {
    std::string host_name = e.host_name();
    return exists(host_dir, host_name) && (e.alias || is_plain_candidate(host_name));
}

// Answers of lookups made in this process, so that a command that finds an
// entry by its DOS name and then shows that name (TYPE, DEL, DIR of a
// subdirectory), or names its current directory more than once, looks in a
// directory once. An answer holds while the directory is as it was when the
// answer was found, and is kept only for a directory that had settled by
// then, as an index is.
class known_names {
  public:
    struct answer {
        std::string host_dir;
        struct stat info {};
        std::string key; // the DOS name in DOS lower case
        std::string host_name;
        std::string dos_name;
    };

    // The state of a directory before a lookup in it.
    struct directory_state {
        bool known = false;
        struct stat info {};
        timespec looked_at{};
    };
    static directory_state state_of(const std::string& host_dir) {
        directory_state state;
        clock_gettime(CLOCK_REALTIME, &state.looked_at);
        state.known = stat(host_dir.c_str(), &state.info) == 0;
        return state;
    }

    const answer* by_dos_key(const std::string& host_dir, std::string_view key,
                             const directory_state& now) const {
        return find(host_dir, now, [&](const answer& a) { return a.key == key; });
    }
    const answer* by_host_name(const std::string& host_dir, std::string_view host_name,
                               const directory_state& now) const {
        return find(host_dir, now, [&](const answer& a) { return a.host_name == host_name; });
    }
    void remember(const std::string& host_dir, const directory_state& before,
                  const dos_directory::entry& e) {
        remember(host_dir, before, e.key, e.host_name(), e.dos_name());
    }
    void remember(const std::string& host_dir, const directory_state& before, std::string_view key,
                  std::string host_name, std::string dos_name) {
        if (!before.known || !settled(before.info, before.looked_at)) {
            return;
        }
        answer& slot = slots_[next_];
        next_ = (next_ + 1) % slots_.size();
        slot.host_dir = host_dir;
        slot.info = before.info;
        slot.key = std::string(key);
        slot.host_name = std::move(host_name);
        slot.dos_name = std::move(dos_name);
    }

  private:
    template <class Matches>
    const answer* find(const std::string& host_dir, const directory_state& now,
                       Matches matches) const {
        if (!now.known) {
            return nullptr;
        }
        for (const answer& a : slots_) {
            if (!a.host_dir.empty() && a.host_dir == host_dir && matches(a) &&
                same_directory(a.info, now.info) && exists(host_dir, a.host_name)) {
                return &a;
            }
        }
        return nullptr;
    }

    std::array<answer, 8> slots_;
    std::size_t next_ = 0;
};

known_names& known() {
    static known_names names;
    return names;
}

// ---- Names told without reading their directory ----
//
// Naming a directory in DOS, as CD does for every directory above the
// current one, would read each of them in full to learn whether a name
// stands as it is. For most names that is known from a few lookups: an
// ASCII name with no '~' that is no device stands as it is unless another
// entry is spelt the same in another case of A to Z, or the directory's
// record of aliases holds it apart. Each spelling of it is looked up, and
// a directory with a record is read as before.

// Spellings of a name with more letters than this are not all tried.
constexpr std::size_t most_tried_letters = 6;
// Up to this many spellings are looked up even in a small directory, which
// costs about as much to read; a directory is small when its size, as the
// host gives it, is at most one block.
constexpr std::size_t spellings_cheaper_than_a_read = 16;
constexpr off_t small_directory_size = 4096;

// True when name (ASCII) may be told so: it shows as it stands unless it
// has a case twin or the record holds it apart.
bool may_stand_unread(std::string_view name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    std::size_t letters = 0;
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || c == '~' || refused_characters[byte]) {
            return false;
        }
        letters += dos_lower(c) != dos_upper(c) ? 1 : 0;
    }
    return letters <= most_tried_letters && !is_dos_device_name(name);
}

// True when the private scratch directory may hold a record of the aliases
// given in host_dir.
bool may_have_alias_record(const std::string& host_dir) {
    auto scratch = scratch_directory();
    if (!scratch) {
        return false;
    }
    for (std::string_view suffix : {".rec", ".new"}) {
        struct stat info {};
        std::string path = join_host(*scratch, scratch_file_name("aliases-", host_dir, suffix));
        if (lstat(path.c_str(), &info) == 0 || errno != ENOENT) {
            return true;
        }
    }
    return false;
}

// The entries of host_dir spelt as name in any case of A to Z (at most two
// are told: two or more mean twins); nothing when some lookup failed for
// another reason than the entry's absence, or when the directory is
// cheaper read.
std::optional<std::vector<std::string>> spellings_of(const std::string& host_dir,
                                                     std::string_view name) {
    int dir = open(host_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return std::nullopt;
    }
    std::vector<std::size_t> letters;
    for (std::size_t k = 0; k < name.size(); ++k) {
        if (dos_lower(name[k]) != dos_upper(name[k])) {
            letters.push_back(k);
        }
    }
    // A directory of a block or less is read at the cost of a few lookups:
    // a name with more spellings than that is told by reading it.
    struct stat directory_info {};
    if ((std::size_t{1} << letters.size()) > spellings_cheaper_than_a_read &&
        fstat(dir, &directory_info) == 0 && directory_info.st_size <= small_directory_size) {
        close(dir);
        return std::nullopt;
    }
    std::optional<std::vector<std::string>> found(std::in_place);
    std::string spelling(name);
    for (std::size_t mask = 0; mask < (std::size_t{1} << letters.size()); ++mask) {
        for (std::size_t b = 0; b < letters.size(); ++b) {
            char c = name[letters[b]];
            spelling[letters[b]] = (mask >> b & 1) != 0 ? dos_upper(c) : dos_lower(c);
        }
        struct stat info {};
        if (fstatat(dir, spelling.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            found->push_back(spelling);
            if (found->size() == 2) {
                break;
            }
        } else if (errno != ENOENT) {
            found.reset();
            break;
        }
    }
    close(dir);
    return found;
}

} // namespace

std::string dos_name(std::string_view host_dir, std::string_view host_name) {
    if (host_name == "." || host_name == "..") {
        return utf8_to_cp437(host_name);
    }
    std::string dir(host_dir);
    auto before = known_names::state_of(dir);
    if (const auto* k = known().by_host_name(dir, host_name, before)) {
        return k->dos_name;
    }
    if (may_stand_unread(host_name) && !may_have_alias_record(dir)) {
        auto spellings = spellings_of(dir, host_name);
        if (spellings && spellings->empty()) {
            return std::string(host_name);
        }
        if (spellings && *spellings == std::vector{std::string(host_name)}) {
            known().remember(dir, before, dos_lower(host_name), std::string(host_name),
                             std::string(host_name));
            return std::string(host_name);
        }
    }
    if (auto index = dos_directory::from_index(dir)) {
        auto e = index->find_host(host_name);
        if (index->sound() && e && confirmed(dir, *e)) {
            known().remember(dir, before, *e);
            return e->dos_name();
        }
    }
    if (auto d = dos_directory::read(dir, host_name)) {
        if (auto e = d->find_host(host_name)) {
            // A name not in the directory was read in as if it were.
            if (exists(dir, host_name)) {
                known().remember(dir, before, *e);
            }
            return e->dos_name();
        }
    }
    return utf8_to_cp437(host_name);
}

std::vector<dos_entry> list_dos_names(std::string_view host_dir) {
    std::vector<dos_entry> entries;
    auto d = dos_directory::read(std::string(host_dir));
    if (!d) {
        return entries;
    }
    entries.reserve(d->size());
    for (std::size_t k = 0; k < d->size(); ++k) {
        dos_directory::entry e = d->at(k);
        entries.push_back({e.host_name(), e.dos_name()});
    }
    std::sort(entries.begin(), entries.end(),
              [](const dos_entry& a, const dos_entry& b) { return a.host_name < b.host_name; });
    return entries;
}

// ---- Finding a name ----

std::string join_host(std::string_view host_dir, std::string_view name) {
    std::string path(host_dir);
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

std::optional<std::string> find_host_name(const std::string& host_dir,
                                          std::string_view dos_component) {
    if (dos_component.empty()) {
        return std::nullopt;
    }
    auto before = known_names::state_of(host_dir);
    if (const auto* k = known().by_dos_key(host_dir, dos_lower(dos_component), before)) {
        return k->host_name;
    }
    if (may_stand_unread(dos_component) && !may_have_alias_record(host_dir)) {
        auto spellings = spellings_of(host_dir, dos_component);
        if (spellings && spellings->empty()) {
            return std::nullopt;
        }
        if (spellings && spellings->size() == 1) {
            known().remember(host_dir, before, dos_lower(dos_component), spellings->front(),
                             spellings->front());
            return spellings->front();
        }
    }
    std::string exact = cp437_to_utf8(dos_component);
    bool exact_usable = is_plain_candidate(exact);
    if (auto index = dos_directory::from_index(host_dir)) {
        auto e = index->find(dos_component);
        if (index->sound()) {
            if (e && confirmed(host_dir, *e)) {
                known().remember(host_dir, before, *e);
                return e->host_name();
            }
            // Not listed: believed unless the name is there after all.
            if (!e && !(exact_usable && exists(host_dir, exact))) {
                return std::nullopt;
            }
        }
    }
    if (auto d = dos_directory::read(host_dir)) {
        if (auto e = d->find(dos_component)) {
            known().remember(host_dir, before, *e);
            return e->host_name();
        }
        return std::nullopt;
    }
    // A directory that may be passed through but not read: its names are
    // found as they are spelt.
    if (exact_usable && exists(host_dir, exact)) {
        return exact;
    }
    return std::nullopt;
}

} // namespace tovik::host
