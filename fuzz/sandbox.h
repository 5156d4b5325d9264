// What the fuzz targets share: a small DOS machine in a fresh temporary
// directory, and a child runner that records what would have been started
// instead of starting it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::fuzz {

// The programs run_child was asked to start, each with its arguments.
std::vector<std::vector<std::string>>& started_programs();

// A fresh directory tree (made once per process, under TMPDIR or /tmp, and
// removed when the process ends) holding the drives' host directories: c/ (C:\, with work\ and
// swap\ and hostile names) and d/ (D:\). Returns its real path.
const std::string& sandbox_root();

// Fills c/ and d/ again as at the start (commands under test may delete or
// add entries).
void refill_sandbox();

// A file every filling makes from now on beside the usual entries: `path`
// is under the root (such as "c/work/fuzz.bat"), in a directory it has.
void add_to_filling(const std::string& path, std::string_view text);

// True when every entry of c/, d/ and what the link leads to stands as it
// was filled (c/swap's own entries aside, which the DOS layer writes).
bool sandbox_as_filled();

// Writes `text` over the sandbox's file at `path` in place (its directory
// keeps its state), and takes the file as it then stands for filled.
void rewrite_sandbox_file(const std::string& path, std::string_view text);

// Fills the sandbox again when its files hold more than its cap, or it has
// more entries than its cap (targets that run commands call it every few
// inputs).
void keep_sandbox_small();

// DOS_MOUNTS for the sandbox: C:\ and D:\, and C:\SWAP on c/swap.
std::string sandbox_mounts();

// A target's start: the sandbox filled, its drives the process's own, and
// every file it writes under a size limit.
void enter_sandbox();

// Before each input of a target that runs commands: the variables the
// interpreter may have changed (DOS_MOUNTS, PATH, COMSPEC, TMPDIR, the
// drives' state) put back, and the current directory C:\WORK again.
void reset_environment();

// After it: aborts when anything beside the drives was touched (reached
// through a changed DOS_MOUNTS or a path that escapes them; the directory a
// link of the drives leads to may be used, as the drives' rules allow), or
// when the input left DOS_MOUNTS changed.
void check_outside_untouched();

// The start of a target that runs the interpreter's commands: the sandbox,
// and no standard input (questions, MORE and PAUSE find its end).
void enter_command_sandbox();

// Runs one input's commands: the sandbox as filled, the environment put
// back and the interpreter fresh before them; after them, output flushed,
// the current directory still inside the drives and nothing beside them
// touched. The sandbox is filled afresh whenever an input changed it, and
// every `refill_every` inputs in any case (for what the swap directory
// holds).
void run_commands(const std::function<void()>& commands, int refill_every);

// True when an input names the drive table's variable: a line that sets it
// could point the drives at the host itself, so such inputs are passed over.
bool names_the_mounts(std::string_view input);

// Aborts, for the fuzzer to report, when the condition fails.
void require(bool condition, const char* what);

} // namespace tovik::fuzz
