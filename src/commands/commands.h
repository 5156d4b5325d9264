// The command interpreter of the browser: the walk over the page, command
// matching, page finishing, the navigation commands and the entry actions.
// Every operation returns the step that follows it.
#pragma once

#include <string_view>

#include "state/step.h"

namespace tovik {

// The walk over the page.
step walk_page();
step row_step();

// Matching the typed line, and the step most commands end in.
step dispatch_command();
step match_from_repeat();
step finish_page();

// Navigation.
step forward_one_page();
step back_one_page();
step redisplay();
step help_command();
// Closes the listing file with deletion and lists the directory again: "/t",
// and every command after which the directory moved.
step reread_directory();
step search_or_bottom();
step repeat_last_command();

// Entry actions and shell commands.
step enter_or_view_entry();
step build_shell_command();
step run_typed_command(std::string_view command);
step exec_entry();

// True when the first characters of the line are `form` and the rest is
// blank.
bool whole_line_is(std::string_view form);

} // namespace tovik
