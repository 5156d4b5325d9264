// The host's locale, as far as the terminal needs it.
#pragma once

namespace tovik::host {

// True when the locale's character set (LC_ALL, LC_CTYPE, LANG) is UTF-8.
bool locale_is_utf8();

} // namespace tovik::host
