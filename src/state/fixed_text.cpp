/*
 * Holds a text in an array of 255 characters where blanks fill the unused end, so its length is
 * found by looking back for the last non-blank. Positions from 1 become offsets by subtracting 1.
 * Positions outside the array are clamped or ignored, and nothing reports an error.
 */
#include "state/fixed_text.h"

#include <algorithm>

namespace tovik {

std::string_view fixed_text::range(std::int32_t a, std::int32_t b) const {
    a = std::max(a, 1);
    b = std::min(b, text_size);
    if (b < a) {
        return {};
    }
    return {chars.data() + (a - 1), static_cast<std::size_t>(b - a + 1)};
}

void fixed_text::assign(std::string_view value) {
    chars.fill(' ');
    put(1, value);
}

void fixed_text::put(std::int32_t from, std::string_view value) {
    if (from < 1 || from > text_size) {
        return;
    }
    // From position 250 there is room for 6 characters; the rest of a longer value is dropped.
    auto room = static_cast<std::size_t>(text_size - from + 1);
    std::copy_n(value.begin(), std::min(room, value.size()), chars.begin() + (from - 1));
}

void fixed_text::shift_right_with_blank() {
    // Copies from the end because the ranges overlap: a forward copy would spread the first
    // character over the whole text.
    std::copy_backward(chars.begin(), chars.end() - 1, chars.end());
    chars[0] = ' ';
}

bool fixed_text::is_blank() const {
    return std::all_of(chars.begin(), chars.end(), [](char c) { return c == ' '; });
}

fixed_text fixed_text::blanks() {
    fixed_text text;
    // A new text holds NULs, which would count as significant.
    text.chars.fill(' ');
    return text;
}

fixed_text fixed_text::of(std::string_view value) {
    fixed_text text;
    text.assign(value);
    return text;
}

std::int32_t significant_length(std::string_view text) {
    auto last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? 0 : static_cast<std::int32_t>(last + 1);
}

std::int32_t significant_length(const fixed_text& text) {
    return significant_length(text.all());
}

} // namespace tovik
