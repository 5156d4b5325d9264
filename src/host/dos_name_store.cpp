// A directory's names read into the store: each name taken in as the
// directory is read, the names shown as they stand sorted by key with the
// case twins set apart, the record of the aliases renewed, and the index
// written beside the directory's use when it is large.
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

#include "dos/codepage.h"
#include "dos/sort_runs.h"
#include "host/directory_scan.h"
#include "host/dos_drives.h"
#include "host/dos_name_builder.h"
#include "host/dos_names_detail.h"
#include "host/name_lookup.h"

namespace tovik::host {

using namespace dos_names_detail;

namespace dos_names_detail {

// ---- Building a directory's names ----

std::optional<std::uint32_t> directory_builder::append(unsigned char type,
                                                       std::string_view record_key,
                                                       std::string_view dos_spelling) {
    bool capitals = false;
    for (char c : dos_spelling) {
        capitals = capitals || is_dos_capital(c);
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
            if (is_dos_capital(dos_spelling[i])) {
                at[i / 8] = static_cast<char>(at[i / 8] | (1 << (i % 8)));
            }
        }
    }
    arena.size += need;
    return offset;
}

void directory_builder::stage(unsigned char type, std::string_view host_name) {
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

std::string_view directory_builder::staged_name(std::uint32_t offset) const {
    return {staged.data + offset + 2, static_cast<unsigned char>(staged.data[offset + 1])};
}

void directory_builder::make_run() {
    auto* first = reinterpret_cast<std::uint32_t*>(staged_order.data);
    std::uint32_t* last = first + staged_count;
    sort_runs(first, last,
              [this](std::uint32_t a, std::uint32_t b) { return staged_name(a) < staged_name(b); });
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
        bool same_tail = !block_start && previous.size() == size && size >= 4 &&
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
        at[0] = static_cast<char>((staged.data[*o] & type_mask) | (short_form ? short_counts : 0) |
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

void directory_builder::add(std::string_view host_name, unsigned char type) {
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
        capitals = capitals || is_dos_capital(host_name[k]);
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

int directory_builder::presence(std::uint32_t offset, const directory_stamp& stamp) const {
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
    std::int64_t born = (times.stx_mask & STATX_BTIME) != 0 ? nanoseconds(times.stx_btime) : change;
    if (change < stamp.changed || (change == stamp.changed && stamp.settled)) {
        return 0;
    }
    return born > stamp.changed ? 2 : 1;
}

std::uint32_t* directory_builder::choose_keeper(std::uint32_t* group,
                                                std::uint32_t* group_end) const {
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

void directory_builder::set_twins_apart(std::uint32_t* all, std::uint32_t* end,
                                        std::uint32_t*& kept_end) {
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

void directory_builder::radix_sort(std::uint32_t* first, std::uint32_t* last, std::size_t depth) {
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

bool directory_builder::finish() {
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
    return place_aliases(all, kept_end);
}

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

} // namespace dos_names_detail

// ---- Reading a directory ----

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
