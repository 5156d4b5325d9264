// The host's file module as the interpreter's commands use it: what an
// entry is, the read-only rule, renames that replace nothing, a directory's
// entries, and the errors of a file written whole with the DOS messages
// they become.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "host/file_system.h"
#include "interpreter/console.h"
#include "interpreter/file_search.h"
#include "temp_tree.h"

namespace tovik {
namespace {

using host::file_kind;
using host::file_status;

TEST(HostFileSystem, StatusTellsEachKindAndFollowsALinkOnlyWhenAsked) {
    test::temp_tree tree;
    auto file = tree.file("file.txt", "12345");
    chmod(file.c_str(), 0640);
    tree.dir("dir");
    std::filesystem::create_symlink("file.txt", tree.path("link"));
    std::filesystem::create_symlink("nowhere", tree.path("dangling"));
    ASSERT_EQ(mkfifo(tree.path("fifo").c_str(), 0600), 0);
    int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socket_path = tree.path("socket").string();
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    struct kinds {
        std::string path;
        std::optional<file_kind> followed; // none: no status, errno ENOENT
        file_kind itself;
    };
    for (const auto& k : std::vector<kinds>{
             {tree.path("file.txt").string(), file_kind::regular, file_kind::regular},
             {tree.path("dir").string(), file_kind::directory, file_kind::directory},
             {tree.path("link").string(), file_kind::regular, file_kind::link},
             {tree.path("dangling").string(), std::nullopt, file_kind::link},
             {tree.path("fifo").string(), file_kind::fifo, file_kind::fifo},
             {socket_path, file_kind::socket, file_kind::socket},
             {"/dev/null", file_kind::character_device, file_kind::character_device},
         }) {
        errno = 0;
        auto followed = host::status_of(k.path);
        EXPECT_EQ(followed ? std::optional(followed->kind) : std::nullopt, k.followed) << k.path;
        if (!followed) {
            EXPECT_EQ(errno, ENOENT) << k.path;
        }
        auto itself = host::link_status_of(k.path);
        ASSERT_TRUE(itself) << k.path;
        EXPECT_EQ(itself->kind, k.itself) << k.path;
    }
    close(listening);

    // Through the link, the file's own size, mode and identity.
    auto through = host::status_of(tree.path("link").string());
    ASSERT_TRUE(through);
    EXPECT_EQ(through->size, 5U);
    EXPECT_EQ(through->mode, 0640U);
    EXPECT_TRUE(through->same_entry(*host::status_of(file.string())));
    EXPECT_FALSE(through->same_entry(*host::status_of(tree.path("dir").string())));
    // A name in a directory held open, as DIR looks at its entries.
    host::open_directory dir(tree.str());
    ASSERT_GE(dir.fd(), 0);
    EXPECT_EQ(host::status_at(dir.fd(), "link")->kind, file_kind::regular);
    EXPECT_EQ(host::link_status_at(dir.fd(), "link")->kind, file_kind::link);
    // A name below a file is no entry, and says so.
    errno = 0;
    EXPECT_FALSE(host::status_of(tree.path("file.txt/inner").string()));
    EXPECT_EQ(errno, ENOTDIR);
}

// The owner's bits for the owner (and the superuser, whom the system would
// let write anything), the group's for a member, the others' for the rest.
TEST(HostFileSystem, ReadOnlyIsTheWriteBitThatAppliesToThisUser) {
    const bool root = geteuid() == 0;
    const std::uint32_t me = geteuid();
    const std::uint32_t someone = me + 1;
    // A group this user is not in.
    std::uint32_t stranger = getegid() + 1;
    std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)));
    getgroups(static_cast<int>(groups.size()), groups.data());
    while (std::find(groups.begin(), groups.end(), stranger) != groups.end()) {
        ++stranger;
    }
    struct rule {
        std::uint32_t owner;
        std::uint32_t group;
        std::uint32_t mode;
        bool read_only;
    };
    for (const auto& r : std::vector<rule>{
             {me, getegid(), 0644, false},
             {me, getegid(), 0444, true},
             {me, getegid(), 0466, true},
             {someone, getegid(), 0464, root},
             {someone, getegid(), 0646, !root},
             {someone, stranger, 0446, root},
             {someone, stranger, 0664, !root},
         }) {
        file_status status;
        status.kind = file_kind::regular;
        status.owner = r.owner;
        status.group = r.group;
        status.mode = r.mode;
        EXPECT_EQ(host::is_read_only(status), r.read_only)
            << "owner " << r.owner << " group " << r.group << " mode " << std::oct << r.mode;
    }

    // By path the entry itself counts: a link is never read-only.
    test::temp_tree tree;
    auto locked = tree.file("locked.txt", "x");
    chmod(locked.c_str(), 0444);
    std::filesystem::create_symlink("locked.txt", tree.path("link"));
    EXPECT_TRUE(host::is_read_only(locked.string()));
    EXPECT_FALSE(host::is_read_only(tree.path("link").string()));
    EXPECT_FALSE(host::is_read_only(tree.path("missing").string()));
}

TEST(HostFileSystem, RenameWithoutReplacingLeavesWhatStandsThere) {
    test::temp_tree tree;
    tree.file("from.txt", "from");
    tree.file("taken.txt", "taken");
    std::filesystem::create_symlink("nowhere", tree.path("dangling"));
    for (const char* target : {"taken.txt", "dangling"}) {
        EXPECT_EQ(host::rename_without_replacing(tree.path("from.txt"), tree.path(target)), EEXIST)
            << target;
    }
    EXPECT_EQ(tree.read("taken.txt"), "taken");
    EXPECT_TRUE(std::filesystem::is_symlink(tree.path("dangling")));
    EXPECT_EQ(host::rename_without_replacing(tree.path("from.txt"), tree.path("new.txt")), 0);
    EXPECT_EQ(tree.read("new.txt"), "from");
    EXPECT_FALSE(tree.exists("from.txt"));
    EXPECT_EQ(host::rename_without_replacing(tree.path("from.txt"), tree.path("other.txt")),
              ENOENT);
}

TEST(HostFileSystem, ADirectoryGivesEveryNameUntilToldToStop) {
    test::temp_tree tree;
    tree.file("file.txt");
    tree.dir("dir");
    std::filesystem::create_symlink("file.txt", tree.path("link"));
    std::map<std::string, file_kind> seen;
    ASSERT_TRUE(host::for_each_entry(tree.str(), [&](std::string_view name, file_kind kind) {
        seen[std::string(name)] = kind;
        return true;
    }));
    ASSERT_EQ(seen.size(), 5U);
    // A file system that does not say gives unknown, for a look of its own.
    for (const auto& [name, kind] :
         std::map<std::string, file_kind>{{".", file_kind::directory},
                                          {"..", file_kind::directory},
                                          {"file.txt", file_kind::regular},
                                          {"dir", file_kind::directory},
                                          {"link", file_kind::link}}) {
        ASSERT_TRUE(seen.count(name)) << name;
        EXPECT_TRUE(seen[name] == kind || seen[name] == file_kind::unknown) << name;
    }
    int calls = 0;
    EXPECT_TRUE(host::for_each_entry(tree.str(), [&](std::string_view, file_kind) {
        ++calls;
        return false;
    }));
    EXPECT_EQ(calls, 1);
    errno = 0;
    EXPECT_FALSE(host::for_each_entry(tree.path("file.txt").string(),
                                      [](std::string_view, file_kind) { return true; }));
    EXPECT_EQ(errno, ENOTDIR);
}

std::string dos_message_of(int error) {
    return interpreter::message_text(interpreter::failure_of(error));
}

// What the system refuses when a file is written whole, and the DOS
// message each refusal is reported with; the old file stays as it was.
TEST(WholeFile, EachRefusalBecomesItsDosMessage) {
    test::temp_tree tree;
    tree.dir("dir");
    auto locked = tree.file("locked.txt", "old");
    chmod(locked.c_str(), 0444);
    auto closed = tree.dir("closed");
    chmod(closed.c_str(), 0555);
    struct refusal {
        std::string target;
        int error;
        std::string message;
    };
    std::vector<refusal> refusals = {
        {tree.path("dir").string(), EACCES, "Access denied"},
        {locked.string(), EACCES, "Access denied"},
        {tree.path("missing/new.txt").string(), ENOENT, "Path not found"},
    };
    if (geteuid() != 0) {
        // The superuser writes into any directory.
        refusals.push_back({tree.path("closed/new.txt").string(), EACCES, "Access denied"});
    }
    for (const auto& r : refusals) {
        host::whole_file out;
        errno = 0;
        EXPECT_FALSE(out.open(r.target)) << r.target;
        EXPECT_EQ(errno, r.error) << r.target;
        EXPECT_EQ(dos_message_of(errno), r.message) << r.target;
    }
    EXPECT_EQ(tree.read("locked.txt"), "old");

    // A file system with no room left, for the bytes or for a new entry
    // (no free inode), or a quota or size limit reached.
    for (int error : {ENOSPC, EDQUOT, EFBIG}) {
        EXPECT_EQ(dos_message_of(error), "Insufficient disk space") << error;
    }
    EXPECT_EQ(dos_message_of(EROFS), "Access denied");
    EXPECT_EQ(dos_message_of(ENOTDIR), "Path not found");
}

// A write past the size limit fails as on a full disk; the commit that
// follows is never reached, and the target keeps its old bytes.
TEST(WholeFile, AWriteThatDoesNotFitLeavesTheOldFile) {
    test::temp_tree tree;
    auto target = tree.file("target.txt", "old");
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_action {};
    sigaction(SIGXFSZ, &ignore, &old_action);
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    int error = 0;
    {
        host::whole_file out;
        ASSERT_TRUE(out.open(target.string()));
        std::string bytes(4096, 'x');
        ssize_t written = write(out.fd(), bytes.data(), bytes.size());
        if (written >= 0) {
            written = write(out.fd(), bytes.data(), bytes.size());
        }
        error = written < 0 ? errno : 0;
    }
    setrlimit(RLIMIT_FSIZE, &old_limit);
    sigaction(SIGXFSZ, &old_action, nullptr);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(dos_message_of(error), "Insufficient disk space");
    EXPECT_EQ(tree.read("target.txt"), "old");
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.root()),
                            std::filesystem::directory_iterator()),
              1);
}

} // namespace
} // namespace tovik
