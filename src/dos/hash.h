// Hashes of bytes: for the tables of names, and to tell a damaged file of
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tovik::host::dos_names_detail {

// FNV-1a, carrying on from hash.
inline std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = 1469598103934665603ULL) {
    for (char c : bytes) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return hash;
}

// A hash of a record's body, eight bytes a step, that tells a damaged one.
class record_hash {
  public:
    void add(const char* data, std::size_t size);
    std::uint64_t value();

  private:
    void take(unsigned char byte);
    void mix();
    std::uint64_t hash_ = 0x243F6A8885A308D3ULL;
    std::uint64_t word_ = 0;
    unsigned fill_ = 0;
};

} // namespace tovik::host::dos_names_detail
