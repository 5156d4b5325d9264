// The name policy of the DOS names: which host names DOS shows as they
// stand, which are devices, and the forms of the aliases given to the rest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tovik::host {

// True when a host name may appear in DOS as it stands: valid UTF-8, every
// character in code page 437, and no control character, blank (nor no-break
// space) or any of " * / : < > ? \ | ; , = + [ ] (those that part words
// on a DOS command line, or that DOS refuses in a name).
bool is_safe_dos_name(std::string_view host_name);

// True when a name is a DOS device (NUL, CON, PRN, AUX, COM1 to COM4,
// LPT1 to LPT3) in any case, with or without an extension ("nul.txt").
bool is_dos_device_name(std::string_view name);

namespace dos_names_detail {

// An alias's stem (at most 6 characters) and extension (at most 3), in DOS
// lower case, kept in place: a directory of a million aliased names builds a
// million of them.
// The characters past each part's length are NULs, so that two forms
// compare as two blocks of bytes.
struct alias_form {
    char stem[6] = {};
    char ext[3] = {};
    unsigned char stem_length = 0;
    unsigned char ext_length = 0;
    // The bytes of the host name the stem was taken from, when it was
    // taken whole (six characters) from before the extension; else 0.
    unsigned char stem_end = 0;
};

alias_form alias_form_of(std::string_view host_name);
// The form of host_name, whose first `shared` bytes are those of the name
// `before` is the form of: made from the extension alone when the stem
// lies within those bytes, as it does for names that differ in a number.
alias_form alias_form_after(const alias_form& before, std::string_view host_name,
                            std::size_t shared);
inline bool same_form(const alias_form& a, const alias_form& b) {
    // The stem and the first two characters of the extension as one word.
    static_assert(offsetof(alias_form, stem) == 0 && offsetof(alias_form, ext) == 6);
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::memcpy(&first, &a, 8);
    std::memcpy(&second, &b, 8);
    return first == second && a.ext[2] == b.ext[2] && a.stem_length == b.stem_length &&
           a.ext_length == b.ext_length;
}
// The alias of a form and number in DOS lower case, written into out (16
// bytes); its length.
std::size_t lower_alias_of(const alias_form& form, unsigned number, char* out);
// Makes the alias of length bytes at alias, that of form and number - 1,
// the alias of number when the two numbers have as many digits; false
// (the alias then to be made again) when they have not.
bool next_lower_alias(const alias_form& form, char* alias, std::size_t length);
// The same for the form of host_name, made in one pass.
std::size_t lower_alias_of(std::string_view host_name, unsigned number, char* out);

// Control characters, the blank, " * / : < > ? \ | and DOS's delimiters
// and other forbidden characters ; , = + [ ] may not stand in a name: on a
// command line such a name would be more than one word.
inline constexpr auto refused_characters = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c <= 32; ++c) {
        table[c] = true;
    }
    table[127] = true;
    for (char c : std::string_view("\"*/:<>?\\|;,=+[]")) {
        table[static_cast<unsigned char>(c)] = true;
    }
    return table;
}();

// A name shown as it stands: safe, and no DOS device.
bool is_plain_candidate(std::string_view host_name);

} // namespace dos_names_detail

} // namespace tovik::host
