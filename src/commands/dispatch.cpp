// Command matching, and the step most commands end in.
#include "commands/commands.h"
#include "exits/exits.h"
#include "listing/listing.h"
#include "state/browser_state.h"

namespace tovik {

bool whole_line_is(std::string_view form) {
    const auto& line = state.command_line;
    const auto length = static_cast<std::int32_t>(form.size());
    return line.first(length) == form && significant_length(line.all()) <= length;
}

namespace {

bool starts_with(std::string_view form) {
    return state.command_line.first(static_cast<std::int32_t>(form.size())) == form;
}

} // namespace

step dispatch_command() {
    if (whole_line_is("/q")) {
        quit_browser();
    }
    if (state.command_line.at(1) == '.') {
        return enter_or_view_entry();
    }
    if (state.command_line.at(1) == '"') {
        return repeat_last_command();
    }
    return match_from_repeat();
}

// Matching from the forward-page form on; the repeat command joins here
// with the restored line.
step match_from_repeat() {
    if (whole_line_is("//")) {
        return forward_one_page();
    }
    if (starts_with("/r")) {
        return redisplay();
    }
    if (whole_line_is("/h")) {
        return help_command();
    }
    if (whole_line_is("/t")) {
        return reread_directory();
    }
    if (whole_line_is("/u")) {
        return back_one_page();
    }
    state.command_length = significant_length(state.command_line);
    if (starts_with("/b")) {
        return search_or_bottom();
    }
    return build_shell_command();
}

step finish_page() {
    if (state.position_moved) {
        return step::load_page;
    }
    // Reload the window on display by stepping back over it.
    state.records_read -= state.page_entry_count;
    state.backspace_error_site = error_site::stepping_back_over_the_window;
    for (std::int32_t k = 0; k < state.page_entry_count; ++k) {
        if (!state.listing_file.step_back()) {
            listing_error_exit(listing_failure::backspacing, state.backspace_error_site);
        }
    }
    return step::load_page;
}

} // namespace tovik
