// Where the browser stands on the host, and the host paths it is started
// with: directory arguments and the interpreter named by COMSPEC.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovik::host {

// The host directory this process stands in, as the host names it; empty
// when it cannot be read (it was removed, say). Two directories that DOS
// cannot tell apart (both too long to be named) differ here.
std::string current_host_directory();

// The physical host path of `path` when it names an existing directory; a
// relative path is taken from `base`. Empty otherwise.
std::optional<std::string> existing_host_directory(std::string_view path, std::string_view base);

// Removes the file at a DOS path. True when none is left there: removed,
// or there was none (its directory missing too).
bool remove_dos_file(std::string_view dos_path);

// True when dos_prefix (upper case, as C:\SWAP) is a mount of its own, with
// no mount inside it, whose host directory holds no entry: nothing of it
// needs looking up, as in the browser's C:\Swap when it has just been made.
bool mount_holds_nothing(std::string_view dos_prefix);

// COMSPEC made independent of any directory being browsed: an absolute host
// path and a DOS path from a drive's root stand as they are; a relative host
// path is joined to `start_directory` (a host path), and a relative DOS path
// (with or without a drive) is completed from the DOS current directory,
// which is then the one the browser was started in.
std::string absolute_comspec(std::string_view value, std::string_view start_directory);

// True when COMSPEC may be honoured: an absolute host path, or a DOS path
// from a drive's root ("C:\BIN\COMMAND.COM").
bool is_absolute_comspec(std::string_view value);
// True when a COMSPEC value is a DOS path rather than a host path.
bool is_dos_comspec(std::string_view value);

} // namespace tovik::host
