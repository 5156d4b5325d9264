// DOS path resolution with mounts and aliases: a resolved path never lies
// outside the mounts' host directories, and host and DOS forms round-trip.
// The first byte picks what the rest is: a DOS path, or a DOS_MOUNTS value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "host/dos_drives.h"
#include "sandbox.h"

using namespace tovik;

namespace {

bool under(const std::string& path, const std::string& dir) {
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                           (dir == "/" || path[dir.size()] == '/'));
}

bool inside_some_mount(const std::string& host_path) {
    for (const auto& m : host::mounts()) {
        if (under(host_path, m.host_dir)) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enter_sandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 300) {
        return 0;
    }
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 8 == 0) {
        // Any DOS_MOUNTS value parses into well-formed mounts.
        for (const auto& m : host::parse_mounts(text)) {
            fuzz::require(m.dos_prefix.size() >= 3 && m.dos_prefix[1] == ':',
                          "a mount prefix without its drive");
            fuzz::require(!m.host_dir.empty() && m.host_dir[0] == '/',
                          "a mount on a relative host directory");
            fuzz::require(m.host_dir.find("/../") == std::string::npos &&
                              m.host_dir.find("/./") == std::string::npos,
                          "a mount host directory with . or ..");
        }
        return 0;
    }
    std::string work = fuzz::sandbox_root() + "/c/work";
    if (chdir(work.c_str()) != 0) {
        fuzz::refill_sandbox();
        return 0;
    }
    unsetenv(host::drive_state_variable);
    if (auto host_path = host::dos_to_host(text)) {
        fuzz::require(inside_some_mount(*host_path), "a DOS path resolved outside the mounts");
        // Back to DOS and to the host again: the same entry.
        auto dos = host::host_to_dos(*host_path);
        fuzz::require(dos.has_value(), "a resolved path has no DOS form");
        auto again = host::dos_to_host(*dos);
        fuzz::require(again.has_value() && *again == *host_path,
                      "host and DOS forms do not round-trip");
    }
    if (auto created = host::dos_to_host_for_create(text)) {
        fuzz::require(inside_some_mount(*created), "a path to create lies outside the mounts");
    }
    if (text.size() < 120 && host::change_directory(text)) {
        char* cwd = getcwd(nullptr, 0);
        fuzz::require(cwd != nullptr && host::lies_inside_drives(cwd), "CD left the drives");
        std::free(cwd);
    }
    return 0;
}
