// All the ways the browser ends: quit, the end of console input, and the
// fatal errors of the listing file.
#pragma once

#include <cstdint>

namespace tovik {

enum class listing_failure { opening, reading, closing, backspacing, rewinding };

[[noreturn]] void quit_browser();
[[noreturn]] void end_of_input_exit();
// The site number is shown for reading, backspacing and rewinding only.
[[noreturn]] void listing_error_exit(listing_failure failure, std::int32_t site = 0);

} // namespace tovik
