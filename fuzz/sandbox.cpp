#include "sandbox.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace tovik::fuzz {

namespace {

// Names that need aliases or that collide in DOS, beside plain ones.
const char* const entries[] = {
    "work/readme.txt",       "work/README.TXT", "work/long name.txt", "work/caf\xc3\xa9.txt",
    "work/\xe2\x82\xac.txt", "work/a\"b",       "work/nul",           "work/con.txt",
    "work/sub/deeper/x.txt", "work/p169.txt",   "work/p169.txt.bak",  "work/.hidden",
    "work/tab\there",        "swap/Tovik.Tmp",  "other/y.txt",
};

} // namespace

const std::string& sandbox_root() {
    static const std::string root = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/tovik-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        return std::filesystem::canonical(pattern).string();
    }();
    return root;
}

void refill_sandbox() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::path root = sandbox_root();
    fs::permissions(root / "c", fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root / "c", ignored);
    fs::remove_all(root / "d", ignored);
    for (const char* entry : entries) {
        fs::path path = root / "c" / entry;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "line one\r\nline two\r\n";
    }
    fs::create_directories(root / "d" / "tools");
    std::ofstream(root / "d" / "tools" / "t.txt") << "t\r\n";
    fs::permissions(root / "c" / "swap", fs::perms::owner_all);
    // A link that leads out of the drives, and one that stays inside.
    fs::create_directory_symlink(root, root / "c" / "work" / "esc", ignored);
    fs::create_directory_symlink(root / "c" / "work" / "sub", root / "c" / "inside", ignored);
}

std::string sandbox_mounts() {
    return "C:\\=" + sandbox_root() + "/c;D:\\=" + sandbox_root() +
           "/d;C:\\SWAP=" + sandbox_root() + "/c/swap";
}

void enter_sandbox() {
    refill_sandbox();
    setenv("DOS_MOUNTS", sandbox_mounts().c_str(), 1);
}

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

} // namespace tovik::fuzz
