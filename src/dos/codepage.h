// Code page 437, the DOS side's character set, against the host's Unicode.
// The table is fixed and small and both directions are needed byte by byte
// on hot paths, so it is kept here rather than going through iconv.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovik::host {

// The Unicode character of a code page 437 byte. Bytes below 128 are ASCII.
char32_t cp437_to_unicode(unsigned char byte);
// The character DOS's screen draws for a byte, the control bytes included
// (0x01 a face, 0x1B an arrow, 0x7F a house); 0 for the null byte.
char32_t cp437_glyph(unsigned char byte);
// The code page 437 byte of a Unicode character, or -1 when it has none.
int unicode_to_cp437(char32_t character);

// Code page 437 text as UTF-8.
std::string cp437_to_utf8(std::string_view text);
// UTF-8 text as code page 437; a character outside the code page, and a
// byte that is not valid UTF-8, becomes "?".
std::string utf8_to_cp437(std::string_view text);
// True when the UTF-8 text converts to code page 437 without loss.
bool fits_cp437(std::string_view utf8);

// One UTF-8 character at the start of a text.
struct utf8_character {
    // The character; -1 when the bytes are none: a byte that starts no
    // sequence, a sequence broken off by a byte that does not continue it,
    // or a whole one that encodes a surrogate, a value past U+10FFFF or a
    // value in more bytes than it needs.
    long value = -1;
    // The bytes it takes: the whole sequence, or those before the byte that
    // broke it off. 0 when the text ends inside a sequence that more bytes
    // could still complete.
    std::size_t length = 0;
};
utf8_character decode_utf8(std::string_view text);

// Appends the UTF-8 encoding of a character.
void append_utf8(std::string& out, char32_t character);

// DOS case: the letters A to Z and nothing else. Lookup, DIR /L, sorting
// and patterns all fold through these, so that a name, its listing and the
// browser's directory text always agree.
constexpr bool is_dos_capital(char c) {
    return c >= 'A' && c <= 'Z';
}
constexpr char dos_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char dos_lower(char c) {
    return is_dos_capital(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string dos_upper(std::string_view text);
std::string dos_lower(std::string_view text);

} // namespace tovik::host
