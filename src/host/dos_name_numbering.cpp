// Numbering a directory's aliases: the runs of aliased names merged in the
// order of their host names, each given the next free number of its form
// (past what the record holds), and the aliases placed among the names kept
// as they stand by merging their runs or lanes of rising keys.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dos/alias_numbering.h"
#include "host/dos_name_builder.h"

namespace tovik::host::dos_names_detail {

// How the aliased entries, in the order of by_host, are put in the order
// of their keys: as runs in which their keys rise, while they are few,
// else as lanes of rising keys. The lanes are those of the entries
// numbered as they are met, then those of the entries numbered after
// them (the entries a record does not name yet, each a run of its own).
struct directory_builder::alias_lanes {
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
    // The runs are too many: the lanes the entries numbered so far went
    // in, made again from their keys, are kept from now on. The entries
    // numbered after the others are those at the positions of waiting.
    template <class Waiting>
    void keep(const directory_builder& builder, const std::uint32_t* hosts, std::size_t numbered,
              const std::vector<Waiting>& waiting) {
        lane_of.assign(builder.alias_count, 0);
        rising_lanes again;
        std::size_t next_waiting = 0;
        for (std::size_t k = 0; k < numbered; ++k) {
            if (next_waiting < waiting.size() && waiting[next_waiting].position == k) {
                ++next_waiting;
                continue;
            }
            char room[16] = {};
            std::size_t length = builder.key(hosts[k], room).size();
            lane_of[k] = again.add(room, length, false);
            too_many = too_many || lane_of[k] == rising_lanes::too_many;
        }
        met = again;
        recording = true;
    }
    // An entry numbered after the others.
    void wait(std::size_t at) {
        start_run(at);
        after_waiting = true;
    }
};

bool directory_builder::place_aliases(std::uint32_t* all, std::uint32_t* kept_end) {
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

void directory_builder::merge_aliases(std::uint32_t* all, std::uint32_t* kept_end,
                                      std::uint32_t* last,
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

std::vector<std::uint32_t> directory_builder::lane_by_lane(const alias_lanes& lanes,
                                                           const std::uint32_t* hosts,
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

std::vector<std::uint32_t> directory_builder::by_made_keys(const std::uint32_t* hosts) const {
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

void directory_builder::set_number(std::size_t entry_at, unsigned number) {
    put_number(aliases.data + entry_at + 1, number);
}

void directory_builder::take_claim(aliases_given& taken, const alias_claim& claim,
                                   const alias_form* form) {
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

// The alias made last while numbering, of `number` once valid, and the
// group of numbers it counts among: the next number of its form mostly
// changes one of its digits.
struct directory_builder::made_alias {
    char text[16] = {};
    std::size_t length = 0;
    unsigned number = 0;
    bool valid = false;
    aliases_given::numbers* group = nullptr;
};

// Inlined into the numbering loops, which call it once an aliased entry.
[[gnu::always_inline]] inline bool
directory_builder::free_number(const alias_form& form, unsigned& number, made_alias& made,
                               aliases_given& taken, const std::uint32_t* all,
                               const std::uint32_t* kept_end, bool& stepped) const {
    stepped = made.valid;
    for (;; ++number) {
        if (!made.valid || number != made.number + 1 ||
            !next_lower_alias(form, made.text, made.length)) {
            made.length = lower_alias_of(form, number, made.text);
            made.group = &taken.group(form, kept_of(form, number));
            stepped = false;
        }
        made.number = number;
        made.valid = true;
        if (!aliases_given::contains(*made.group, number) &&
            (!plain_tilde || !key_in(all, kept_end, {made.text, made.length}))) {
            return number <= most_alias_number;
        }
    }
}

template <class Waiting>
bool directory_builder::number_waiting(const std::vector<Waiting>& waiting, aliases_given& taken,
                                       stem_numbers& next_number, const std::uint32_t* all,
                                       const std::uint32_t* kept_end, alias_lanes& lanes) {
    for (const Waiting& w : waiting) {
        unsigned& number = next_number.next(w.form);
        made_alias made;
        bool stepped = false;
        if (!free_number(w.form, number, made, taken, all, kept_end, stepped)) {
            return false;
        }
        aliases_given::insert(*made.group, number);
        set_number(w.entry_at, number);
        lanes.put(w.position, true, made.text, made.length, false);
        if (!fresh_whole) {
            fresh_whole = fresh.size() >= most_fresh;
            alias_step named = aliased_name(w.id);
            fresh.push_back({std::string(named.name, named.length), number});
        }
        ++number;
    }
    return true;
}

namespace {

// The runs of aliased names merged in the order of their host names, an
// entry at a time. The runs mostly hold names of ranges apart: the run taken
// from goes on while it stays ahead of every other.
class run_merger {
  public:
    struct cursor : alias_step {
        std::size_t next = 0; // the next entry's id
        std::size_t end = 0;  // the run's end
        std::size_t id = 0;
        std::size_t entry_at = 0; // where the entry read last starts
        alias_form form;
        std::string_view host() const { return {name, length}; }
    };

    explicit run_merger(const directory_builder& builder)
        : builder_(builder), cursors_(builder.run_ends.size()) {
        const auto* starts = reinterpret_cast<const std::uint32_t*>(builder.restarts.data);
        for (std::size_t r = 0; r < cursors_.size(); ++r) {
            cursor& c = cursors_[r];
            c.next = r == 0 ? 0 : builder.run_ends[r - 1];
            c.end = builder.run_ends[r];
            c.at = c.next < c.end ? starts[c.next / alias_block] : 0;
            if (advance(c)) {
                heap_.push_back(&c);
            }
        }
        std::make_heap(heap_.begin(), heap_.end(), later);
        take_least();
    }
    run_merger(const run_merger&) = delete;
    run_merger& operator=(const run_merger&) = delete;

    // The entry met now; null once every run is met (or one is damaged).
    const cursor* current() const { return current_; }
    // Moves on to the next entry in the order of the host names.
    void step() {
        cursor& c = *current_;
        bool more = advance(c);
        if (more && (alone_ || !later(&c, heap_.front()))) {
            return;
        }
        if (more) {
            heap_.push_back(&c);
            std::push_heap(heap_.begin(), heap_.end(), later);
        }
        take_least();
    }

  private:
    // The cursors by the host name each stands at, the least on top.
    static bool later(const cursor* a, const cursor* b) { return b->host() < a->host(); }
    [[gnu::always_inline]] bool advance(cursor& c) const {
        if (c.next == c.end) {
            return false;
        }
        c.id = c.next++;
        c.entry_at = c.at;
        return step_alias(builder_.aliases.data, builder_.aliases.size, c.id % alias_block == 0, c,
                          c.form);
    }
    // Whether the run of c ends before any other's next name.
    bool run_ends_first(const cursor& c) const {
        if (heap_.empty()) {
            return true;
        }
        alias_step last = builder_.aliased_name(c.end - 1);
        return std::string_view(last.name, last.length) < heap_.front()->host();
    }
    void take_least() {
        current_ = nullptr;
        if (!heap_.empty()) {
            std::pop_heap(heap_.begin(), heap_.end(), later);
            current_ = heap_.back();
            heap_.pop_back();
            alone_ = run_ends_first(*current_);
        }
    }

    const directory_builder& builder_;
    std::vector<cursor> cursors_;
    std::vector<cursor*> heap_;
    cursor* current_ = nullptr;
    bool alone_ = false;
};

// The record's claims, met in the order of the host names beside the
// entries: the aliases it holds are given to no new entry.
struct claims_met {
    std::optional<alias_record::merged_reader> reader;
    alias_claim claim;
    bool ahead = false;

    explicit claims_met(alias_record* record) {
        if (record != nullptr && record->size() > 0) {
            reader.emplace(record->claims());
            ahead = reader->next(claim);
        }
    }
    void next() { ahead = reader->next(claim); }
    // The number the record keeps for the entry of host, or 0; the claims
    // before it, of entries gone, are passed to gone.
    template <class Gone>
    unsigned number_of(std::string_view host, Gone&& gone) {
        int against = 0;
        while (ahead && (against = claim.host.compare(host)) < 0) {
            gone(claim);
            next();
        }
        return ahead && against == 0 ? claim.number : 0;
    }
};

} // namespace

bool directory_builder::number_aliases(const std::uint32_t* all, const std::uint32_t* kept_end,
                                       alias_lanes& lanes) {
    if (!by_host.grow(alias_count * sizeof(std::uint32_t))) {
        return false;
    }
    run_merger runs(*this);
    aliases_given taken;
    stem_numbers next_number;
    // Names in host order mostly share the form of the one before, and
    // their aliases mostly rise.
    alias_form last_form;
    unsigned* last_number = nullptr;
    // The alias made last, of last_form.
    made_alias made;
    auto* hosts = reinterpret_cast<std::uint32_t*>(by_host.data);
    std::size_t numbered = 0;
    claims_met claims(record);
    if (claims.reader) {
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
    for (; runs.current() != nullptr; runs.step()) {
        const run_merger::cursor& c = *runs.current();
        const alias_form& form = c.form;
        if (last_number == nullptr || !same_form(form, last_form)) {
            last_number = &next_number.next(form);
            last_form = form;
            made.valid = false;
        }
        if (claims.reader) {
            // With a record: an entry it names keeps its number; the
            // others are numbered once every alias it holds is known.
            unsigned kept = claims.number_of(
                c.host(), [&](const alias_claim& gone) { take_claim(taken, gone); });
            if (kept != 0) {
                bool stepped = made.valid && kept == made.number + 1 &&
                               next_lower_alias(form, made.text, made.length);
                if (!stepped) {
                    made.length = lower_alias_of(form, kept, made.text);
                }
                made.number = kept;
                made.valid = true;
                take_claim(taken, claims.claim, &form);
                claims.next();
                set_number(c.entry_at, kept);
                lanes.put(numbered, false, made.text, made.length, stepped);
            } else {
                changed = true;
                waiting.push_back({c.id, c.entry_at, numbered, form});
                lanes.wait(numbered);
                made.valid = false;
            }
        } else {
            changed = true;
            unsigned& number = *last_number;
            bool stepped = false;
            if (!free_number(form, number, made, taken, all, kept_end, stepped)) {
                return false;
            }
            aliases_given::insert(*made.group, number);
            set_number(c.entry_at, number);
            lanes.put(numbered, false, made.text, made.length, stepped);
            ++number;
        }
        hosts[numbered++] = alias_tag | ((c.type & type_mask) == DT_REG ? 0 : other_tag) |
                            static_cast<std::uint32_t>(c.id);
        if (lanes.to_record) {
            lanes.to_record = false;
            lanes.keep(*this, hosts, numbered, waiting);
        }
    }
    by_host.size = numbered * sizeof(std::uint32_t);
    if (claims.reader) {
        for (; claims.ahead; claims.next()) {
            take_claim(taken, claims.claim);
        }
        if (claims.reader->broken()) {
            record->damaged();
        }
        if (record->is_damaged() ||
            !number_waiting(waiting, taken, next_number, all, kept_end, lanes)) {
            return false;
        }
    }
    return numbered == alias_count;
}

} // namespace tovik::host::dos_names_detail
