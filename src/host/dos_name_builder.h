// Building a directory's names as the directory is read: the records of
// the names shown as they stand, sorted by key with the case twins set
// apart, and the names that need an alias, numbered and placed among them.
// Private to the name store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/dos_name_codec.h"

namespace tovik::host {

// An index written from a directory's parts on a thread of its own, which
// is joined before the parts go.
struct dos_directory::index_job {
    dos_names_detail::index_in_writing writing;
    std::thread thread;

    ~index_job() {
        if (thread.joinable()) {
            thread.join();
        }
        dos_names_detail::end_index(*writing);
    }
};

namespace dos_names_detail {

// The numbering's tables (dos/alias_numbering.h).
class aliases_given;
class stem_numbers;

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
        alias_step made = aliased_name(value & value_mask);
        return {room, lower_alias_of({made.name, made.length}, made.number, room)};
    }
    // The host name of a name shown as it stands: made from the key and its
    // capitals.
    std::string host(std::uint32_t offset) const {
        entry e;
        return read_record(arena.data, arena.size, offset & value_mask, e) ? e.host_name()
                                                                           : std::string();
    }
    std::uint32_t* offsets() { return reinterpret_cast<std::uint32_t*>(order.data); }

    // The aliased entry id, made again from its block, with its d_type
    // alone in type.
    alias_step aliased_name(std::size_t id) const {
        const auto* starts = reinterpret_cast<const std::uint32_t*>(restarts.data);
        alias_step made;
        made.at = starts[id / alias_block];
        for (std::size_t k = 0; k <= id % alias_block; ++k) {
            step_alias(aliases.data, aliases.size, k == 0, made);
        }
        made.type &= type_mask;
        return made;
    }

    bool key_in(const std::uint32_t* first, const std::uint32_t* last, std::string_view k) const {
        const std::uint32_t* at = std::lower_bound(
            first, last, k, [this](std::uint32_t a, std::string_view b) { return key(a) < b; });
        return at != last && key(*at) == k;
    }

    // ---- Reading the names, and the names shown as they stand ----

    // Appends the record of a name shown as it stands, with the capitals of
    // dos_spelling. Views into the arena may not be given back in.
    std::optional<std::uint32_t> append(unsigned char type, std::string_view record_key,
                                        std::string_view dos_spelling);

    // Holds a name that needs an alias until its run is made.
    void stage(unsigned char type, std::string_view host_name);

    std::string_view staged_name(std::uint32_t offset) const;

    // Sorts the names held by host name and front-codes them as a run.
    void make_run();

    void add(std::string_view host_name, unsigned char type);

    // How sure it is that a case twin was there, under its name, when the
    // directory was last read: 0 when it has not changed since, 2 when it
    // was born after, 1 when it is not known. A twin met for the first
    // time with one that was there takes the alias.
    int presence(std::uint32_t offset, const directory_stamp& stamp) const;

    // The twin that keeps the DOS name of a group: the one surest to have
    // been there when the directory was last read, then the one the record
    // keeps by its name, then the first by its bytes (as at the first
    // reading, when no twin was there before another).
    std::uint32_t* choose_keeper(std::uint32_t* group, std::uint32_t* group_end) const;

    // Of the names that are one DOS name, the one first by its host bytes
    // keeps it; each other one is held to be given an alias. The kept names
    // stay at the front of [all, end) in order, up to kept_end.
    void set_twins_apart(std::uint32_t* all, std::uint32_t* end, std::uint32_t*& kept_end);

    // Sorts offsets by their keys, which agree up to depth: a radix sort
    // that reads one byte of each key a pass, where a sort by comparisons
    // reads whole keys, scattered over the arena, many times over. Small
    // groups are sorted by comparisons; the largest group of a pass is
    // carried on with in place, so that what recurses is at most half.
    void radix_sort(std::uint32_t* first, std::uint32_t* last, std::size_t depth);

    // Sorts the entries, finds the names that share a DOS name, gives
    // aliases in the order of the host names, and puts every entry in the
    // order of the keys.
    bool finish();

    // ---- Numbering the aliases, and their place among the names ----

    // Numbers the aliases and puts every entry, [all, kept_end) being the
    // names kept as they stand, in the order of the keys.
    bool place_aliases(std::uint32_t* all, std::uint32_t* kept_end);

    // The lanes of rising keys the aliases are met in.
    struct alias_lanes;
    // Puts the aliases, whose order values are at in_host_order,
    // among the kept names [all, kept_end) by key, into [all, last). Their
    // keys rise in the runs that start at run_starts. The merge goes from
    // the back: the run whose last key is the largest gives up all its last
    // aliases that are larger than any other key left, found by a search
    // that doubles its step and then halves it, so that a long stretch of
    // aliases costs the making of a few of their keys.
    void merge_aliases(std::uint32_t* all, std::uint32_t* kept_end, std::uint32_t* last,
                       const std::vector<std::size_t>& run_starts,
                       const std::uint32_t* in_host_order);

    // The aliased entries' order values lane by lane, each lane in the
    // order it was met in, and where each lane starts among them.
    std::vector<std::uint32_t> lane_by_lane(const alias_lanes& lanes, const std::uint32_t* hosts,
                                            std::vector<std::size_t>& starts) const;

    // The aliased entries' order values in the order of their keys.
    std::vector<std::uint32_t> by_made_keys(const std::uint32_t* hosts) const;

    // Writes the number of the aliased entry at entry_at into the store.
    void set_number(std::size_t entry_at, unsigned number);

    // Marks an alias the record holds as given, so that no new entry gets
    // it; form is the claim's, when known.
    void take_claim(aliases_given& taken, const alias_claim& claim,
                    const alias_form* form = nullptr);

    // Moves number on to the first of form's numbers that no entry holds or
    // held and whose alias no name kept as it stands spells, its alias made
    // into `made`; stepped when that alias was made from the one made before
    // by steps of its number, and so is above it. False past the last number.
    struct made_alias;
    bool free_number(const alias_form& form, unsigned& number, made_alias& made,
                     aliases_given& taken, const std::uint32_t* all, const std::uint32_t* kept_end,
                     bool& stepped) const;

    // Gives the entries the record does not name, in the order of their
    // host names, the first numbers of their forms that no entry holds or
    // held.
    template <class Waiting>
    bool number_waiting(const std::vector<Waiting>& waiting, aliases_given& taken,
                        stem_numbers& next_number, const std::uint32_t* all,
                        const std::uint32_t* kept_end, alias_lanes& lanes);

    // Numbers the aliases in the order of the host names, each stem counting
    // on from where it stopped, past every name in DOS use: the runs are
    // merged as they are read, and by_host takes the aliased entries in that
    // order. lanes gets the lane of rising keys each of them goes in.
    bool number_aliases(const std::uint32_t* all, const std::uint32_t* kept_end,
                        alias_lanes& lanes);
    static constexpr std::size_t most_runs = 16;

    // The group of the claim taken last, and the numbers of its digits.
    std::vector<std::uint64_t>* taken_group_ = nullptr;
    alias_form taken_form_;
    unsigned taken_low_ = 0;
    unsigned taken_high_ = 0;
};

} // namespace dos_names_detail

} // namespace tovik::host
