// Host names as DOS sees them: safe names as they stand, every other name
// (and every name another entry shares in DOS, and every device name) as a
// short alias that is stable for the directory's contents.
//
// Finding a host entry by its DOS name and the DOS name of a host entry,
// with the answers of this process kept.
#include <algorithm>
#include <array>
#include <ctime>
#include <sys/stat.h>

#include "host/codepage.h"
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
        if (!before.known || !settled(before.info, before.looked_at)) {
            return;
        }
        answer& slot = slots_[next_];
        next_ = (next_ + 1) % slots_.size();
        slot.host_dir = host_dir;
        slot.info = before.info;
        slot.key = std::string(e.key);
        slot.host_name = e.host_name();
        slot.dos_name = e.dos_name();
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
