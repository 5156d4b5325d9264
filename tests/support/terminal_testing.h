// The terminal's conversions for a character set other than the locale's,
// to test other locales. The definitions live in the host layer's sources.
#pragma once

#include <string>
#include <string_view>

namespace tovik::host {

std::string text_in_charset(std::string_view cp437, std::string_view charset);
std::string console_text_in_charset(std::string_view cp437, std::string_view charset);
int character_from_charset(std::string_view bytes, std::string_view charset);

} // namespace tovik::host
