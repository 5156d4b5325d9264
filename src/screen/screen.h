// Page display, screen clearing and the help screen. The page is drawn in
// four pieces as the loader fills it: the top, a row line for each entry as
// soon as it is read, the bottom, and the cursor sent home for the walk.
#pragma once

#include <cstdint>

namespace tovik {

void clear_screen();
void show_page_top();
void show_page_row(std::int32_t row);
void show_page_bottom(std::int32_t first_fill_row);
void home_cursor();

// The help screen; returns when the user has pressed Return.
void show_help(float version);

} // namespace tovik
