// A hash of bytes for the tables of names and the files kept beside them.
#pragma once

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

} // namespace tovik::host::dos_names_detail
