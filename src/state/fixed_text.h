// The browser's text type: 255 characters of code page 437 with a separate
// significant length. Positions count from 1, as the browser's own
// operations name them ("characters a to b").
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovik {

inline constexpr std::int32_t text_size = 255;

struct fixed_text {
    std::array<char, text_size> chars{};

    // Character at position pos, 1 to 255.
    char& at(std::int32_t pos) { return chars[static_cast<std::size_t>(pos - 1)]; }
    char at(std::int32_t pos) const { return chars[static_cast<std::size_t>(pos - 1)]; }

    // Characters a to b; empty when b < a. Both are clamped to 1..255.
    std::string_view range(std::int32_t a, std::int32_t b) const;
    // The first n characters (n clamped to 0..255).
    std::string_view first(std::int32_t n) const { return range(1, n); }
    std::string_view all() const { return {chars.data(), chars.size()}; }

    // Stores value at position 1, at most 255 characters, padded with blanks.
    void assign(std::string_view value);
    // Stores value at positions from..from+len-1, leaving the rest alone.
    void put(std::int32_t from, std::string_view value);
    void fill(char c) { chars.fill(c); }
    // Shifts every character one place to the right (the last one is lost)
    // and puts a blank at position 1.
    void shift_right_with_blank();
    bool is_blank() const;

    static fixed_text blanks();
    static fixed_text of(std::string_view value);

    friend bool operator==(const fixed_text&, const fixed_text&) = default;
};

// Position of the last character that is not a blank (code 32); 0 when the
// text is all blanks. A NUL character is significant.
std::int32_t significant_length(const fixed_text& text);
std::int32_t significant_length(std::string_view text);

} // namespace tovik
