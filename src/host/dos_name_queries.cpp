// The queries of a directory's names: an entry by its place in the order of
// the DOS names (and a walk in that order), by DOS name and by host name,
// from the blocks in memory or from an index read through its file.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "dos/codepage.h"
#include "host/dos_name_builder.h"
#include "host/dos_names_detail.h"
#include "host/name_lookup.h"

namespace tovik::host {

using namespace dos_names_detail;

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

// The walk through the block of the aliased entry read last.
struct dos_directory::alias_cursor : alias_step {
    std::size_t block = SIZE_MAX;
    const char* bytes = nullptr; // the block's, while it is in memory
    std::size_t size = 0;
    std::size_t next = 0; // the position in the block of the entry after it
    alias_form form;
    // The alias made last, of the entry at alias_of in the block, with its
    // form and number: the next number of that form changes a digit of it.
    std::size_t alias_of = SIZE_MAX;
    alias_form alias_form_made;
    unsigned alias_number = 0;
    std::size_t alias_length = 0;
    char alias[16];

    // Moves to the entry at position in the block of bytes: on from the
    // entry decoded last when it lies before it, as when the entries are
    // read in turn. False when the block is not whole.
    bool walk_to(std::size_t number_of_block, std::size_t position, const char* block_bytes,
                 std::size_t block_size) {
        if (block != number_of_block || next > position) {
            block = number_of_block;
            bytes = block_bytes;
            size = block_size;
            next = 0;
            at = 0;
            length = 0;
            alias_of = SIZE_MAX;
        }
        while (next <= position) {
            if (!step_alias(block_bytes, block_size, next == 0, *this, form)) {
                block = SIZE_MAX;
                return false;
            }
            ++next;
        }
        return true;
    }

    // The entry walked to, at position in its block, into e, with its alias:
    // entries read in turn mostly have the alias of the one before with the
    // next number.
    void give(std::size_t position, entry& e) {
        e.type = type & type_mask;
        e.alias = true;
        e.number = number;
        std::memcpy(e.host_text, name, length);
        e.stored_host = {e.host_text, length};
        bool follows = alias_of != SIZE_MAX && alias_of + 1 == position;
        if (!follows || number != alias_number + 1 || !same_form(form, alias_form_made) ||
            !next_lower_alias(form, alias, alias_length)) {
            alias_length = lower_alias_of(form, number, alias);
            alias_form_made = form;
        }
        alias_of = position;
        alias_number = number;
        std::memcpy(e.alias_text, alias, sizeof e.alias_text);
        e.key = {e.alias_text, alias_length};
        e.case_mask = {};
    }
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

bool dos_directory::alias_block_bytes(std::size_t number_of_block, const char*& bytes,
                                      std::size_t& size) const {
    bool last_block = (number_of_block + 1) * alias_block >= aliased_count_;
    if (index_fd_.get() < 0) {
        std::size_t start = restarts_[number_of_block];
        std::size_t end = last_block ? aliases_size_ : restarts_[number_of_block + 1];
        if (start > end || end > aliases_size_) {
            return false;
        }
        bytes = aliases_ + start;
        size = end - start;
        return true;
    }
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
    return true;
}

bool dos_directory::aliased_record(std::size_t id, entry& e) const {
    if (id >= aliased_count_) {
        return false;
    }
    std::size_t number_of_block = id / alias_block;
    const char* bytes = nullptr;
    std::size_t size = 0;
    if (index_fd_.get() < 0 && cursor_ && cursor_->block == number_of_block) {
        // The block of the entry read last: entries read in turn.
        bytes = cursor_->bytes;
        size = cursor_->size;
    } else if (!alias_block_bytes(number_of_block, bytes, size)) {
        return false;
    }
    if (!cursor_) {
        cursor_ = std::make_unique<alias_cursor>();
    }
    std::size_t position = id % alias_block;
    if (!cursor_->walk_to(number_of_block, position, bytes, size) || cursor_->number == 0 ||
        cursor_->number > most_number) {
        return false;
    }
    cursor_->give(position, e);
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

} // namespace tovik::host
