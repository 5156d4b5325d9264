// Finding a host entry by its DOS name, for the path walk of the DOS layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovik::host {

// The host name of the entry of host_dir whose DOS name is dos_component:
// the exact name when it is safe, else a safe name equal in DOS upper case,
// else the entry with that alias. Empty when there is none.
std::optional<std::string> find_host_name(const std::string& host_dir,
                                          std::string_view dos_component);

} // namespace tovik::host
