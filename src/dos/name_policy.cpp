// The name policy of the DOS names: which host names DOS shows as they
// stand, which are devices, and the form of an alias.
#include "dos/name_policy.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>

#include "dos/codepage.h"

namespace tovik::host {

namespace dos_names_detail {

namespace {

// Each byte as it stands in an alias, in DOS lower case; 0 for a byte that
// does not (A-Z, a-z, 0-9, _ and - do).
constexpr auto alias_character = [] {
    std::array<char, 256> table{};
    for (int c = 0; c < 256; ++c) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
            table[c] = static_cast<char>(c);
        } else if (c >= 'A' && c <= 'Z') {
            table[c] = dos_lower(static_cast<char>(c));
        }
    }
    return table;
}();

// The characters of part that may stand in an alias, in DOS lower case, at
// most max; their count.
unsigned char alias_characters(std::string_view part, std::size_t max, char* out) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < part.size() && length < max; ++i) {
        char c = alias_character[static_cast<unsigned char>(part[i])];
        out[length] = c;
        length += c != 0;
    }
    return static_cast<unsigned char>(length);
}

// A host name's stem and extension, split at its last dot; leading dots
// belong to the stem.
std::pair<std::string_view, std::string_view> split_extension(std::string_view host_name) {
    std::size_t start = host_name.find_first_not_of('.');
    std::size_t dot = host_name.rfind('.');
    if (dot != std::string_view::npos && start != std::string_view::npos && dot > start) {
        return {host_name.substr(0, dot), host_name.substr(dot + 1)};
    }
    return {host_name, {}};
}

} // namespace

alias_form alias_form_of(std::string_view host_name) {
    auto [base, extension] = split_extension(host_name);
    alias_form form;
    std::size_t at = 0;
    for (; at < base.size() && form.stem_length < sizeof form.stem; ++at) {
        char c = alias_character[static_cast<unsigned char>(base[at])];
        form.stem[form.stem_length] = c;
        form.stem_length = static_cast<unsigned char>(form.stem_length + (c != 0));
    }
    if (form.stem_length == sizeof form.stem && at <= 255) {
        form.stem_end = static_cast<unsigned char>(at);
    }
    form.ext_length = alias_characters(extension, sizeof form.ext, form.ext);
    if (form.stem_length == 0) {
        form.stem[form.stem_length++] = '_';
    }
    return form;
}

alias_form alias_form_after(const alias_form& before, std::string_view host_name,
                            std::size_t shared) {
    if (before.stem_end == 0 || before.stem_end > shared) {
        return alias_form_of(host_name);
    }
    // The stem's bytes are this name's too; it keeps them before its
    // extension when its last dot follows them (such a dot follows other
    // characters, so it starts an extension).
    const void* last_dot = memrchr(host_name.data(), '.', host_name.size());
    std::size_t dot =
        last_dot == nullptr
            ? std::string_view::npos
            : static_cast<std::size_t>(static_cast<const char*>(last_dot) - host_name.data());
    alias_form form = before;
    std::memset(form.ext, 0, sizeof form.ext);
    if (dot == std::string_view::npos) {
        form.ext_length = 0;
        return form;
    }
    if (dot < before.stem_end) {
        return alias_form_of(host_name);
    }
    form.ext_length = alias_characters(host_name.substr(dot + 1), sizeof form.ext, form.ext);
    return form;
}

std::size_t lower_alias_of(const alias_form& form, unsigned number, char* out) {
    // Made for every alias a directory gives and reads: the digits are
    // written from the back, the parts copied whole.
    char digits[12];
    char* end = digits + sizeof digits;
    char* first = end;
    do {
        *--first = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    auto digit_count = static_cast<std::size_t>(end - first);
    std::size_t keep =
        std::min<std::size_t>(form.stem_length, 7 - std::min<std::size_t>(digit_count, 7));
    std::memcpy(out, form.stem, keep);
    std::size_t length = keep;
    out[length++] = '~';
    std::size_t digits_kept = std::min(digit_count, 12 - length);
    std::memcpy(out + length, first, digits_kept);
    length += digits_kept;
    if (form.ext_length > 0) {
        out[length++] = '.';
        std::memcpy(out + length, form.ext, form.ext_length);
        length += form.ext_length;
    }
    return length;
}

bool next_lower_alias(const alias_form& form, char* alias, std::size_t length) {
    std::size_t digits_end = length - (form.ext_length > 0 ? form.ext_length + 1u : 0u);
    for (std::size_t at = digits_end; at-- > 0 && alias[at] != '~';) {
        if (alias[at] != '9') {
            ++alias[at];
            return true;
        }
        alias[at] = '0';
    }
    return false;
}

std::size_t lower_alias_of(std::string_view host_name, unsigned number, char* out) {
    char digits[12];
    int digit_count =
        static_cast<int>(std::to_chars(digits, digits + sizeof digits, number).ptr - digits);
    auto [base, extension] = split_extension(host_name);
    // The stem's characters kept beside the number, as the form has them.
    std::size_t keep =
        std::min<std::size_t>(sizeof alias_form{}.stem, 7 - std::min<std::size_t>(digit_count, 7));
    std::size_t length = alias_characters(base, keep, out);
    if (length == 0 && keep > 0) {
        out[length++] = '_';
    }
    out[length++] = '~';
    for (int i = 0; i < digit_count && length < 12; ++i) {
        out[length++] = digits[i];
    }
    std::size_t ext_length = alias_characters(extension, sizeof alias_form{}.ext, out + length + 1);
    if (ext_length > 0) {
        out[length] = '.';
        length += 1 + ext_length;
    }
    return length;
}

bool is_plain_candidate(std::string_view host_name) {
    return is_safe_dos_name(host_name) && !is_dos_device_name(host_name);
}

} // namespace dos_names_detail

using namespace dos_names_detail;

bool is_safe_dos_name(std::string_view host_name) {
    if (host_name.empty()) {
        return false;
    }
    bool ascii = true;
    for (char c : host_name) {
        auto byte = static_cast<unsigned char>(c);
        if (refused_characters[byte]) {
            return false;
        }
        ascii = ascii && byte < 0x80;
    }
    // A no-break space looks like a blank on the screen.
    return ascii || (fits_cp437(host_name) && host_name.find("\xC2\xA0") == std::string_view::npos);
}

bool is_dos_device_name(std::string_view name) {
    std::string_view base = name.substr(0, name.find('.'));
    if (base.size() != 3 && base.size() != 4) {
        return false;
    }
    std::string upper = dos_upper(base);
    static constexpr std::string_view devices[] = {"NUL",  "CON",  "PRN",  "AUX",  "COM1", "COM2",
                                                   "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
    for (std::string_view device : devices) {
        if (upper == device) {
            return true;
        }
    }
    return false;
}

} // namespace tovik::host
