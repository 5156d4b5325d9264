/*
 * Hashes bytes by gathering them into eight-byte words and mixing each full word into a running
 * hash; value() mixes in a last partial word.
 */
#include "dos/hash.h"

#include <cstring>

namespace tovik::host::dos_names_detail {

void record_hash::add(const char* data, std::size_t size) {
    std::size_t k = 0;
    // A word left partial by an earlier call is filled first, because the copy below overwrites
    // word_ whole.
    for (; k < size && fill_ != 0; ++k) {
        take(static_cast<unsigned char>(data[k]));
    }
    for (; k + 8 <= size; k += 8) {
        std::memcpy(&word_, data + k, 8);
        mix();
    }
    for (; k < size; ++k) {
        take(static_cast<unsigned char>(data[k]));
    }
}

void record_hash::take(unsigned char byte) {
    word_ |= static_cast<std::uint64_t>(byte) << (8 * fill_);
    if (++fill_ == 8) {
        mix();
    }
}

std::uint64_t record_hash::value() {
    if (fill_ != 0) {
        mix();
    }
    return hash_ ^ (hash_ >> 29);
}

void record_hash::mix() {
    hash_ = (hash_ ^ word_) * 0x9E3779B97F4A7C15ULL;
    hash_ ^= hash_ >> 32;
    word_ = 0;
    fill_ = 0;
}

} // namespace tovik::host::dos_names_detail
