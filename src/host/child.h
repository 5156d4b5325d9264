// Starting a child program and waiting for it, as DOS does: one at a time,
// while the parent waits. On DOS the current directory belongs to the whole
// machine, so a child that ends hands its final current directory back
// (privately, through a descriptor the parent gives it) and the parent moves
// there, and every later child starts there.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::host {

struct child_result {
    bool started = false; // false: nothing could be run
    int exit_code = 0;    // the low byte of the DOS status
    int ending = 0;       // 0 normal, 1 break by the user, 2 critical error
    int error = 0;        // when nothing was run: why, as an errno value
};

// Runs the program at host path `program` with `args` (argv[1] on) and the
// parent's environment, in the parent's current directory, and waits for
// it. A bare name without "/" is not run (started stays false): the host
// would take it from the current directory; find it with find_on_path. While it runs SIGINT and
// SIGQUIT are ignored here and default in the child, as system(3) does. A directory handed back by
// the child becomes this process's current directory.
child_result run_child(const std::string& program, const std::vector<std::string>& args);

// The DOS status of a child: the kind of ending in the high byte, the exit
// code in the low byte; -1 when nothing was started.
int dos_status(const child_result& result);

// In a program started through run_child: hands this process's current
// directory back to the parent, if the parent asked for it. Called by the
// interpreter when it ends; harmless when nobody asked.
void hand_back_current_directory();

// In a program started through run_child: takes the descriptor the parent
// gave for the hand-back out of the environment (TOVIK_HANDBACK_FD, which is
// then unset) and marks it close-on-exec, so that the programs this one
// starts never inherit it. The interpreter calls it first thing;
// run_child and hand_back_current_directory call it too. Returns the
// descriptor, or -1 when nobody asked.
int take_handback_descriptor();

// The host path of an executable regular file `name` found along PATH (the
// name as given, else in lower case, as DOS names come in any case). The
// current directory is never searched: empty, "." and other relative PATH
// entries are skipped. A name holding "/" is not searched for.
std::optional<std::string> find_on_path(std::string_view name);

} // namespace tovik::host
