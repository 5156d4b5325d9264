// The listing file and the page loader. The interpreter's DIR writes the
// bare listing into the listing file; the loader reads it one window of at
// most 20 names at a time, and moves back on the file itself.
#pragma once

#include "state/step.h"

namespace tovik {

// Writes "Reading directory...", lists the directory into the listing file
// and opens it. Next: load_page.
step list_directory();

// Reads the next window into the page, drawing it unless a search is
// running. Next: walk_page.
step load_page();

} // namespace tovik
