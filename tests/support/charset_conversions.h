// The terminal's conversions for a named character set rather than the
// locale's, so that tests can reach other locales. Defined with the
// terminal, in the DOS layer.
#pragma once

#include <string>
#include <string_view>

namespace tovik::host {

std::string text_in_charset(std::string_view cp437, std::string_view charset);
int character_from_charset(std::string_view bytes, std::string_view charset);

} // namespace tovik::host
