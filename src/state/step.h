// The browser's steps. Each operation "never returns to its caller": it
// names the step that follows, and one loop runs them, so that a session of
// any length runs in constant stack.
#pragma once

namespace tovik {

enum class step {
    list_directory,    // write the listing and open it
    load_page,         // read the next window into the page
    walk_page,         // start a walk over the page on display
    row_step,          // the next row of the walk
    dispatch_command,  // match the typed line against the command forms
    match_from_repeat, // go on matching a restored line after the repeat
    finish_page,       // reload the window on display, or load from a new position
};

} // namespace tovik
