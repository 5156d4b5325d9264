// The statuses a command line ends with when its redirected output could not
// be written: DOS's error numbers. The interpreter ends with them; the
// browser reads them to tell a listing that could not be written from an
// empty one.
#pragma once

namespace tovik::host {

inline constexpr int disk_full_status = 39;
inline constexpr int write_fault_status = 29;

} // namespace tovik::host
