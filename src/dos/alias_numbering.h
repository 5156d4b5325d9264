// The tables that number a directory's aliases: the numbers given to each
// form of alias, the next free number of each, and the lanes of rising keys
// that put the aliases in order among the other names.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "dos/hash.h"
#include "dos/name_policy.h"

namespace tovik::host::dos_names_detail {

// The aliases given so far. An alias is the characters it keeps of its
// stem, its number and its extension; for each kept stem and extension a bit
// stands for each number given. The aliases of one form are given in the
// order of their numbers, so the bits are met in order too.
class aliases_given {
  public:
    using numbers = std::vector<std::uint64_t>;
    // The numbers given with this kept stem and extension; the reference
    // holds while the aliases are given.
    numbers& group(const alias_form& form, std::size_t kept) {
        // The kept stem and the extension, told apart by a dot.
        char text[16];
        std::memcpy(text, form.stem, kept);
        text[kept] = '.';
        std::memcpy(text + kept + 1, form.ext, form.ext_length);
        return groups_[std::string(text, kept + 1 + form.ext_length)];
    }
    static bool contains(const numbers& bits, unsigned number) {
        return number / 64 < bits.size() && ((bits[number / 64] >> (number % 64)) & 1) != 0;
    }
    static void insert(numbers& bits, unsigned number) {
        if (number / 64 >= bits.size()) {
            bits.resize(std::max<std::size_t>(number / 64 + 1, 2 * bits.size()));
        }
        bits[number / 64] |= std::uint64_t{1} << (number % 64);
    }

  private:
    std::unordered_map<std::string, numbers> groups_;
};

// The characters of the stem an alias with this number keeps: fewer as the
// number has more digits, so that the alias stays within eight.
inline std::size_t kept_of(const alias_form& form, unsigned number) {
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

// The aliases met in the order of their host names, split into a few lanes
// in each of which their keys rise. Names of a few forms met in turn (the
// files and the directories of one stem, say) give keys that rise form by
// form but not as one sequence: as lanes they are merged, where as runs of
// one sequence they would be too many and sorted afresh. A key joins the
// lane whose last key is the largest not above it, so that the lanes stay
// in the order of their last keys and a key mostly joins the lane of the
// key before it.
class rising_lanes {
  public:
    static constexpr std::size_t most = 16;
    static constexpr unsigned char too_many = 0xFF;

    // The lane of a key (an alias in DOS lower case, the first length bytes
    // of a room of 16), or too_many when it would take more than `most`
    // lanes. A key made from the one added before by steps of its number
    // (stepped) is above it and as long.
    [[gnu::always_inline]] unsigned char add(const char* room, std::size_t length, bool stepped) {
        std::size_t at = last_at_;
        if (stepped && at + 1 == used_) {
            // The top lane, whose last key it is above.
            std::memcpy(lanes_[at].last, room, sizeof lanes_[at].last);
            fell_ = false;
            return lanes_[at].id;
        }
        return place(room, length);
    }
    std::size_t size() const { return used_; }
    // Whether the key added last is below the one added before it.
    bool fell() const { return fell_; }

  private:
    // A key padded with NULs, which no key holds, as two words that
    // compare as its bytes do.
    struct padded {
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        bool operator<(const padded& other) const {
            return high != other.high ? high < other.high : low < other.low;
        }
    };
    static std::uint64_t big_endian(std::uint64_t word) {
        if constexpr (std::endian::native == std::endian::little) {
            return __builtin_bswap64(word);
        }
        return word;
    }
    static padded padded_of(const char* room, std::size_t length) {
        std::uint64_t words[2];
        std::memcpy(words, room, sizeof words);
        padded out{big_endian(words[0]), big_endian(words[1])};
        // The room's bytes past the key are not the key's.
        if (length < 8) {
            out.high &= ~(~std::uint64_t{0} >> (8 * length));
            out.low = 0;
        } else if (length < 16) {
            out.low &= ~(~std::uint64_t{0} >> (8 * (length - 8)));
        }
        return out;
    }
    struct lane {
        char last[16] = {};
        std::size_t length = 0;
        unsigned char id = 0;
        padded last_key() const { return padded_of(last, length); }
    };
    // The lane of a key that is not known to join the lane of the key before.
    [[gnu::noinline]] unsigned char place(const char* room, std::size_t length) {
        padded k = padded_of(room, length);
        std::size_t at = last_at_;
        fell_ = at < used_ && k < lanes_[at].last_key();
        if (at >= used_ || fell_ || (at + 1 < used_ && !(k < lanes_[at + 1].last_key()))) {
            at = 0;
            while (at < used_ && !(k < lanes_[at].last_key())) {
                ++at;
            }
            if (at == 0) {
                // Below every lane: a new one, first in order.
                if (used_ == most) {
                    return too_many;
                }
                std::copy_backward(lanes_.begin(), lanes_.begin() + used_,
                                   lanes_.begin() + used_ + 1);
                lanes_[0].id = static_cast<unsigned char>(used_++);
            } else {
                --at;
            }
        }
        std::memcpy(lanes_[at].last, room, sizeof lanes_[at].last);
        lanes_[at].length = length;
        last_at_ = at;
        return lanes_[at].id;
    }
    std::array<lane, most> lanes_{};
    std::size_t used_ = 0;
    std::size_t last_at_ = 0;
    bool fell_ = false;
};

} // namespace tovik::host::dos_names_detail
