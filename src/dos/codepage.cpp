/*
 * Converts text between code page 437 and UTF-8 by way of Unicode code points, and folds the case
 * of ASCII letters. One table serves both directions: it is indexed by byte on the way to Unicode
 * and searched from the start on the way back. UTF-8 input passes through decode, whose result
 * decode_utf8 hands out unchanged, including the length 0 of an unfinished sequence. The
 * conversions go through next_character instead, which turns each failure into a step of one byte,
 * so they always reach the end of their text.
 */
#include "dos/codepage.h"

#include <array>

namespace tovik::host {

namespace {

// Characters 128 to 255 of code page 437.
constexpr std::array<char16_t, 128> upper_half = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// What the screen draws for the bytes 0 to 31.
constexpr std::array<char16_t, 32> control_glyphs = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

// Inlined into the conversions, which run over whole directories of names.
utf8_character decode(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
        return {lead, 1};
    }
    // C0 and C1 could only start a sequence too long for its value, F5 to
    // FF one past U+10FFFF: none of them starts a character.
    std::size_t length = 0;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        // The mask keeps the payload bits of the lead byte, and the loop below appends six more
        // per continuation byte. C3 A9 starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return {-1, 1};
    }
    for (std::size_t k = 1; k < length; ++k) {
        // This test precedes the read of text[k]. E2 82 alone ends here with length 0, while E2 41
        // is rejected below with length 1, leaving the 41 to be decoded as a character of its own.
        if (k >= text.size()) {
            return {-1, 0};
        }
        const auto next = static_cast<unsigned char>(text[k]);
        if ((next & 0xC0) != 0x80) {
            return {-1, k};
        }
        value = (value << 6) | (next & 0x3F);
    }
    // Indexed by sequence length, which is 2 to 4 here, so the first two entries are only padding.
    // E0 80 AF yields 0x2F, below the 0x800 that three bytes require, and is refused.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return {-1, length};
    }
    return {static_cast<long>(value), length};
}

// The character at text[i] for the conversions, which take a byte that is
// no character as one "?"; advances i.
long next_character(std::string_view text, std::size_t& i) {
    // Most text is ASCII, each byte a character of its own.
    if (const auto byte = static_cast<unsigned char>(text[i]); byte < 0x80) {
        ++i;
        return byte;
    }
    const utf8_character c = decode({text.data() + i, text.size() - i});
    // A failed decode can report length 0, which would keep the callers' loops from ending, so the
    // step is fixed at one byte. E2 82 at the end of a text therefore counts as two failures.
    i += c.value < 0 ? 1 : c.length;
    return c.value;
}

} // namespace

utf8_character decode_utf8(std::string_view text) {
    return decode(text);
}

char32_t cp437_to_unicode(unsigned char byte) {
    return byte < 128 ? byte : upper_half[byte - 128];
}

char32_t cp437_glyph(unsigned char byte) {
    if (byte < 0x20) {
        return control_glyphs[byte];
    }
    // 0x7F needs its own case because cp437_to_unicode returns it as the ASCII control character.
    return byte == 0x7F ? 0x2302 : cp437_to_unicode(byte);
}

int unicode_to_cp437(char32_t character) {
    // Control characters map to themselves here, so this does not undo cp437_glyph: U+263A, the
    // glyph of byte 1, gives -1.
    if (character < 128) {
        return static_cast<int>(character);
    }
    for (std::size_t k = 0; k < upper_half.size(); ++k) {
        if (upper_half[k] == character) {
            return static_cast<int>(k + 128);
        }
    }
    return -1;
}

// The range of c is not checked, so the caller must pass a valid code point. U+20A7 becomes E2 82
// A7.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string cp437_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        append_utf8(out, cp437_to_unicode(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string utf8_to_cp437(std::string_view text) {
    std::string out;
    // Enough for the whole result, since each step reads at least one byte and appends exactly
    // one.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        long c = next_character(text, i);
        int byte = c < 0 ? -1 : unicode_to_cp437(static_cast<char32_t>(c));
        out += byte < 0 ? '?' : static_cast<char>(byte);
    }
    return out;
}

bool fits_cp437(std::string_view utf8) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        long c = next_character(utf8, i);
        // A question mark already in the text passes, which the output of utf8_to_cp437 could not
        // tell from a replacement.
        if (c < 0 || unicode_to_cp437(static_cast<char32_t>(c)) < 0) {
            return false;
        }
    }
    return true;
}

std::string dos_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // The char argument picks the single-character overload, so this does not recurse. Bytes
        // from 0x80 up stay as they are.
        c = dos_upper(c);
    }
    return out;
}

std::string dos_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = dos_lower(c);
    }
    return out;
}

} // namespace tovik::host
