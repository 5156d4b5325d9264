// What the fuzz targets share: a small DOS machine in a fresh temporary
// directory, and a child runner that records what would have been started
// instead of starting it.
#pragma once

#include <string>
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

// Fills the sandbox again when its files hold more than its cap (targets
// that run commands call it every few inputs).
void keep_sandbox_small();

// DOS_MOUNTS for the sandbox: C:\ and D:\, and C:\SWAP on c/swap.
std::string sandbox_mounts();

// A target's start: the sandbox filled, its drives the process's own, and
// every file it writes under a size limit.
void enter_sandbox();

// Aborts, for the fuzzer to report, when the condition fails.
void require(bool condition, const char* what);

} // namespace tovik::fuzz
