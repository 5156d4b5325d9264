// Drives and DOS paths: the mount table, DOS paths to host paths and back,
// the current directory of each drive, and the private scratch directory.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/dos_drives.h"
#include "host/host_directory.h"
#include "host/private_directory.h"
#include "run_process.h"
#include "temp_tree.h"

namespace tovik::host {
namespace {

// ---- This test program as a browser of its own ----
//
// prepare_dos_machine works once per process, so its tests run this program
// again with DRIVES_TEST_ROLE=prepare; it then reports and ends before any
// test runs.

std::string self_path() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

int run_role_if_asked() {
    const char* role = std::getenv("DRIVES_TEST_ROLE");
    if (role == nullptr || std::string_view(role) != "prepare") {
        return 0;
    }
    std::string error;
    bool ready = prepare_dos_machine(error);
    const char* exported = std::getenv("DOS_MOUNTS");
    auto swap = dos_to_host("C:\\Swap");
    char* cwd = getcwd(nullptr, 0);
    std::printf("ready=%d\nerror=%s\nmounts=%s\nswap=%s\ncwd=%s\n", ready ? 1 : 0, error.c_str(),
                exported ? exported : "", swap ? swap->c_str() : "", cwd ? cwd : "");
    std::free(cwd);
    std::fflush(stdout);
    if (std::getenv("DRIVES_TEST_CLEAR") != nullptr) {
        clear_ended_scratch(); // as the browser does when it first waits
    }
    _exit(0);
}

[[maybe_unused]] const int role_run = run_role_if_asked();

// The value of one "key=value" line of the role's report.
std::string field(const std::string& report, const std::string& key) {
    std::size_t at = report.find(key + "=");
    if (at == std::string::npos) {
        return "<none>";
    }
    at += key.size() + 1;
    return report.substr(at, report.find('\n', at) - at);
}

// ---- Mounts ----

TEST(ParseMounts, TakesWellFormedEntriesAndSkipsTheRest) {
    struct row {
        std::string value;
        std::vector<mount> expected;
    };
    const std::vector<row> rows = {
        {"C:\\=/srv/dos;C:\\SWAP=/run/user/1000/tovik",
         {{"C:\\", "/srv/dos"}, {"C:\\SWAP", "/run/user/1000/tovik"}}},
        {"c:\\swap\\=/x/", {{"C:\\SWAP", "/x"}}},
        {"d:=/mnt/d;;e:/Some/Dir=/e//f/./g", {{"D:\\", "/mnt/d"}, {"E:\\SOME\\DIR", "/e/f/g"}}},
        {"C:\\=/", {{"C:\\", "/"}}},
        {"nodrive=/x;C:\\X=relative;C:\\X;=/y;C:\\..\\X=/y;1:\\=/z;C:\\A*=/w", {}},
        {"", {}},
    };
    for (const auto& r : rows) {
        std::vector<mount> got = parse_mounts(r.value);
        ASSERT_EQ(got.size(), r.expected.size()) << r.value;
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].dos_prefix, r.expected[k].dos_prefix) << r.value;
            EXPECT_EQ(got[k].host_dir, r.expected[k].host_dir) << r.value;
        }
    }
}

TEST(Mounts, UnsetMeansTheHostRootOnly) {
    const char* saved = std::getenv("DOS_MOUNTS");
    std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;
    unsetenv("DOS_MOUNTS");
    ASSERT_EQ(mounts().size(), 1u);
    EXPECT_EQ(mounts()[0].dos_prefix, "C:\\");
    EXPECT_EQ(mounts()[0].host_dir, "/");
    EXPECT_FALSE(dos_to_host("C:\\Swap\\..\\..\\nonexistent-tovik-dir"));
    if (keep) {
        setenv("DOS_MOUNTS", keep->c_str(), 1);
    }
}

// ---- Paths, in a small machine: C:\ with a private C:\Swap, and D:\ ----

class drives_test : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"DOS_MOUNTS", "TOVIK_DOS_DRIVES"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        saved_cwd_ = std::filesystem::current_path();
        tree_.file("c/sub/File.txt", "x");
        tree_.file("c/readme.txt");
        tree_.file("c/README.txt");
        tree_.file("c/SWAPPY/in.txt");
        tree_.file("c/long name.txt");
        tree_.private_dir("swap");
        tree_.dir("d/dd/deeper");
        mount_as("C:\\=" + host("c") + ";C:\\SWAP=" + host("swap") + ";d:\\=" + host("d"));
        unsetenv("TOVIK_DOS_DRIVES");
        std::filesystem::current_path(tree_.path("c"));
    }
    void TearDown() override {
        std::filesystem::current_path(saved_cwd_);
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    void mount_as(const std::string& value) { setenv("DOS_MOUNTS", value.c_str(), 1); }
    std::string host(std::string_view relative) const { return tree_.path(relative).string(); }

    test::temp_tree tree_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    std::filesystem::path saved_cwd_;
};

TEST_F(drives_test, DosPathsFindHostEntries) {
    struct row {
        std::string dos;
        std::optional<std::string> host; // relative to the tree; nullopt: missing
    };
    const std::vector<row> rows = {
        {"C:\\", "c"},
        {"c:\\sub\\file.TXT", "c/sub/File.txt"},
        {"C:/SUB/File.txt", "c/sub/File.txt"},
        // Case twins: the one first by its host bytes has the DOS name, in
        // any case and even when typed as the other's host spelling; the
        // other is found by its alias only.
        {"C:\\readme.txt", "c/README.txt"},
        {"C:\\README.txt", "c/README.txt"},
        {"C:\\Readme.Txt", "c/README.txt"},
        {"C:\\readme~1.txt", "c/readme.txt"},
        {"C:\\Swap", "swap"}, // the longest mount prefix wins
        {"c:\\swap\\", "swap"},
        {"C:\\SWAPPY\\in.txt", "c/SWAPPY/in.txt"}, // only at a name boundary
        {"C:\\..\\..\\sub", "c/sub"},              // ".." stops at the root
        {"C:\\sub\\.\\..\\sub\\File.txt", "c/sub/File.txt"},
        {"C:\\Swap\\..\\sub", "c/sub"}, // ".." leaves a mount back into its drive
        {"D:\\DD\\Deeper", "d/dd/deeper"},
        {"sub\\File.txt", "c/sub/File.txt"}, // relative to the current directory
        {"\\sub", "c/sub"},
        {"d:dd", "d/dd"}, // relative to drive D's current directory, its root
        {"C:\\nope", std::nullopt},
        {"C:\\sub\\File.txt\\x", std::nullopt},
        {"C:\\s?b", std::nullopt},
        {"C:\\long name.txt", std::nullopt}, // unsafe: only its alias finds it
        {"E:\\", std::nullopt},              // no such drive
        {"", std::nullopt},
    };
    for (const auto& r : rows) {
        auto got = dos_to_host(r.dos);
        if (r.host) {
            EXPECT_EQ(got, host(*r.host)) << r.dos;
        } else {
            EXPECT_FALSE(got) << r.dos << " -> " << got.value_or("");
        }
    }
}

TEST_F(drives_test, MountWithoutItsDirectoryIsMissing) {
    mount_as("C:\\=" + host("c"));
    EXPECT_FALSE(dos_to_host("C:\\Swap"));
    EXPECT_FALSE(dos_to_host_for_create("C:\\Swap\\CD.Tmp"));
    mount_as("C:\\=" + host("c") + ";C:\\SWAP=" + host("gone"));
    EXPECT_FALSE(dos_to_host("C:\\Swap"));
}

// The start of the browser passes by the removal of old files from a
// C:\Swap that holds nothing: it must never take one that holds a file, or
// that is no mount of its own, for empty.
TEST_F(drives_test, SwapHoldsNothingOnlyWhenItsOwnMountIsEmpty) {
    tree_.private_dir("empty");
    struct row {
        std::string mounts;
        bool empty;
    };
    const std::vector<row> rows = {
        {"C:\\=" + host("c") + ";C:\\SWAP=" + host("empty"), true},
        {"C:\\=" + host("c") + ";c:\\swap\\=" + host("empty"), true}, // as DOS_MOUNTS may spell it
        {"C:\\=" + host("c") + ";C:\\SWAP=" + host("swap"), false},   // holds a file
        {"C:\\=" + host("c"), false},                                 // a directory of drive C
        {"C:\\=" + host("c") + ";C:\\SWAP=" + host("gone"), false},
        {"C:\\=" + host("c") + ";C:\\SWAP=" + host("empty") + ";C:\\SWAP\\IN=" + host("d"), false},
    };
    tree_.file("swap/Tovik.Tmp", "old\r\n");
    for (const auto& r : rows) {
        mount_as(r.mounts);
        EXPECT_EQ(mount_holds_nothing("C:\\SWAP"), r.empty) << r.mounts;
    }
}

TEST_F(drives_test, PathsForCreatingNeedTheirDirectoriesAndAValidName) {
    struct row {
        std::string dos;
        std::optional<std::string> host;
    };
    const std::vector<row> rows = {
        {"C:\\Swap\\CD.Tmp", "swap/CD.Tmp"},
        {"c:\\SUB\\new.txt", "c/sub/new.txt"},
        {"C:\\sub\\FILE.TXT", "c/sub/File.txt"}, // an existing name keeps its host spelling
        {"new.txt", "c/new.txt"},
        {"C:\\nodir\\new.txt", std::nullopt},
        {"C:\\sub\\File.txt\\new.txt", std::nullopt},
        {"C:\\sub\\bad?name", std::nullopt},
        {"C:\\sub\\a|b", std::nullopt},
        {"Q:\\x", std::nullopt},
    };
    for (const auto& r : rows) {
        auto got = dos_to_host_for_create(r.dos);
        if (r.host) {
            EXPECT_EQ(got, host(*r.host)) << r.dos;
        } else {
            EXPECT_FALSE(got) << r.dos << " -> " << got.value_or("");
        }
    }
}

TEST_F(drives_test, HostPathsShowAsDosPaths) {
    struct row {
        std::string host;
        std::optional<std::string> dos;
    };
    const std::vector<row> rows = {
        {host("c"), "C:\\"},
        {host("c") + "/", "C:\\"},
        {host("c/sub/File.txt"), "C:\\sub\\File.txt"},
        {host("c/sub/../readme.txt"), "C:\\README~1.TXT"}, // the later case twin
        {host("c/README.txt"), "C:\\README.txt"},
        {host("swap") + "/Tovik.Tmp", "C:\\SWAP\\Tovik.Tmp"},
        {host("d/dd"), "D:\\dd"},
        {host("c/long name.txt"), "C:\\LONGNA~1.TXT"},
        {"sub/File.txt", "C:\\sub\\File.txt"}, // relative to the current directory
        {host(""), std::nullopt},
        {"/", std::nullopt},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(host_to_dos(r.host), r.dos) << r.host;
    }
}

TEST_F(drives_test, CurrentDirectoryReadsAsCdPrintsIt) {
    EXPECT_EQ(current_dos_directory(), "C:\\");
    std::filesystem::current_path(tree_.path("c/sub"));
    EXPECT_EQ(current_dos_directory(), "C:\\sub");
    std::filesystem::current_path(tree_.path("swap"));
    EXPECT_EQ(current_dos_directory(), "C:\\SWAP");
    std::filesystem::current_path("/");
    EXPECT_EQ(current_dos_directory(), "C:\\"); // outside every mount
}

// The current directory is named without reading the directories above it
// where a name can only stand as it is; every change above it still shows:
// a case twin made (which takes the name) and removed again (the alias
// given stays while its entry exists), and a directory renamed. Each name is
// what the full listing of its directory gives it.
TEST_F(drives_test, CurrentDirectoryFollowsChangesAboveIt) {
    tree_.dir("c/sub/work/proj");
    std::filesystem::current_path(tree_.path("c/sub/work/proj"));
    // Answers are kept in the process only for directories still a while.
    usleep(100'000);
    auto listed = [&](const std::string& name) {
        for (const auto& e : list_dos_names(host("c/sub"))) {
            if (e.host_name == name) {
                return e.dos_name;
            }
        }
        return std::string("<none>");
    };
    EXPECT_EQ(current_dos_directory(), "C:\\sub\\work\\proj");
    EXPECT_EQ(current_dos_directory(), "C:\\sub\\work\\proj");
    EXPECT_EQ(dos_to_host("C:\\SUB\\WORK\\Proj"), host("c/sub/work/proj"));

    // Asked before anything reads the directory in full.
    tree_.dir("c/sub/Work");
    EXPECT_EQ(current_dos_directory(), "C:\\sub\\WORK~1\\proj");
    EXPECT_EQ(dos_to_host("C:\\sub\\work"), host("c/sub/Work"));
    EXPECT_FALSE(dos_to_host("C:\\sub\\work\\proj"));
    EXPECT_EQ(listed("work"), "WORK~1");

    std::filesystem::remove(tree_.path("c/sub/Work"));
    EXPECT_EQ(current_dos_directory(), "C:\\sub\\" + listed("work") + "\\proj");
    EXPECT_EQ(dos_to_host("C:\\sub\\" + listed("work")), host("c/sub/work"));

    std::filesystem::rename(tree_.path("c/sub/work"), tree_.path("c/sub/long work"));
    EXPECT_EQ(current_dos_directory(), "C:\\sub\\" + listed("long work") + "\\proj");
    EXPECT_EQ(listed("long work"), "LONGWO~1");
    std::filesystem::rename(tree_.path("c/sub/long work"), tree_.path("c/sub/Other"));
    EXPECT_EQ(current_dos_directory(), "C:\\sub\\Other\\proj");
    EXPECT_EQ(dos_to_host("c:\\sub\\other\\PROJ"), host("c/sub/Other/proj"));
    EXPECT_FALSE(dos_to_host("C:\\sub\\work"));
}

TEST_F(drives_test, EachDriveKeepsItsOwnCurrentDirectory) {
    EXPECT_EQ(current_drive(), 'C');
    ASSERT_TRUE(change_directory("sub"));
    EXPECT_EQ(std::filesystem::current_path(), tree_.path("c/sub"));

    // CD on another drive moves that drive only.
    ASSERT_TRUE(change_directory("d:\\dd"));
    EXPECT_EQ(std::filesystem::current_path(), tree_.path("c/sub"));
    EXPECT_EQ(drive_directory('d'), "D:\\dd");
    EXPECT_EQ(dos_to_host("D:deeper"), host("d/dd/deeper"));

    ASSERT_TRUE(change_drive('d'));
    EXPECT_EQ(current_drive(), 'D');
    EXPECT_EQ(current_dos_directory(), "D:\\dd");
    EXPECT_EQ(std::filesystem::current_path(), tree_.path("d/dd"));
    EXPECT_EQ(drive_directory('C'), "C:\\sub");
    EXPECT_EQ(dos_to_host("File.txt"), std::nullopt);
    EXPECT_EQ(dos_to_host("C:File.txt"), host("c/sub/File.txt"));

    ASSERT_TRUE(change_drive('C'));
    EXPECT_EQ(std::filesystem::current_path(), tree_.path("c/sub"));
    EXPECT_EQ(drive_directory('D'), "D:\\dd");

    // Failures change nothing.
    EXPECT_FALSE(change_directory("C:\\nope"));
    EXPECT_FALSE(change_directory("C:\\sub\\File.txt"));
    EXPECT_FALSE(change_directory("Q:\\"));
    EXPECT_FALSE(change_drive('Q'));
    EXPECT_FALSE(is_valid_drive('q'));
    EXPECT_TRUE(is_valid_drive('d'));
    EXPECT_EQ(std::filesystem::current_path(), tree_.path("c/sub"));
}

TEST_F(drives_test, DriveWhoseDirectoryIsGoneReadsAsItsRoot) {
    ASSERT_TRUE(change_directory("D:\\dd\\deeper"));
    std::filesystem::remove(tree_.path("d/dd/deeper"));
    EXPECT_EQ(drive_directory('D'), "D:\\");
    ASSERT_TRUE(change_drive('D'));
    EXPECT_EQ(std::filesystem::current_path(), tree_.path("d"));
}

TEST_F(drives_test, TheDriveStaysWhenItsDirectoryLiesInAnotherMountToo) {
    // C:\ covers D's host directory as well: after CD there, C stays current.
    mount_as("C:\\=" + host("") + ";D:\\=" + host("d"));
    std::filesystem::current_path(tree_.root());
    ASSERT_TRUE(change_directory("C:\\d\\dd"));
    EXPECT_EQ(current_drive(), 'C');
    EXPECT_EQ(current_dos_directory(), "C:\\d\\dd");
}

// ---- The private directory rule ----

TEST(PrivateDirectory, OnlyAnOwnDirectoryShutToGroupAndOthersKeepsTheRule) {
    test::temp_tree tree;
    auto plant_dir = [&](const std::string& name, mode_t mode) {
        std::string path = tree.path(name).string();
        return mkdir(path.c_str(), 0700) == 0 && chmod(path.c_str(), mode) == 0;
    };
    struct row {
        std::string name;
        std::function<bool()> plant; // false: cannot be planted here
        privacy_fault expected;
    };
    std::vector<row> rows = {
        {"private", [&] { return plant_dir("private", 0700); }, privacy_fault::none},
        {"owner-read-only", [&] { return plant_dir("owner-read-only", 0500); },
         privacy_fault::none},
        {"link",
         [&] { return symlink(tree.path("private").c_str(), tree.path("link").c_str()) == 0; },
         privacy_fault::link},
        {"file",
         [&] {
             tree.file("file");
             return chmod(tree.path("file").c_str(), 0700) == 0;
         },
         privacy_fault::not_directory},
        {"other-owner",
         [&] {
             return plant_dir("other-owner", 0700) &&
                    chown(tree.path("other-owner").c_str(), 4321, 4321) == 0;
         },
         privacy_fault::other_owner},
        // Writable and enterable by others, though they cannot list it.
        {"0703", [&] { return plant_dir("0703", 0703); }, privacy_fault::open_to_others},
    };
    // Each permission bit of the group and of others alone.
    for (auto [name, mode] :
         {std::pair{"0740", 0740}, std::pair{"0720", 0720}, std::pair{"0710", 0710},
          std::pair{"0704", 0704}, std::pair{"0702", 0702}, std::pair{"0701", 0701}}) {
        rows.push_back({name,
                        [&, name = std::string(name), mode = static_cast<mode_t>(mode)] {
                            return plant_dir(name, mode);
                        },
                        privacy_fault::open_to_others});
    }
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (!r.plant()) {
            ASSERT_NE(geteuid(), 0u) << "cannot plant " << r.name;
            continue; // chown needs privileges
        }
        std::string path = tree.path(r.name).string();
        struct stat info {};
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_EQ(private_directory_fault(info), r.expected);
        EXPECT_EQ(is_private(path), r.expected == privacy_fault::none);
    }
    EXPECT_FALSE(is_private(tree.path("missing").string()));
}

// What may stand where the browser looks for a scratch directory, and must
// not be taken for one: each plants itself at the path given, and false
// when it cannot be planted here (chown needs privileges). The link leads
// to `elsewhere`, a private directory of the user's.
struct hostile_plant {
    std::string what;
    std::function<bool(const std::string&)> plant;
};

std::vector<hostile_plant> hostile_plants(const std::filesystem::path& elsewhere) {
    auto plant_dir = [](const std::string& p, mode_t mode) {
        return mkdir(p.c_str(), 0700) == 0 && chmod(p.c_str(), mode) == 0;
    };
    return {
        {"a link",
         [elsewhere](const std::string& p) { return symlink(elsewhere.c_str(), p.c_str()) == 0; }},
        {"open to others", [=](const std::string& p) { return plant_dir(p, 0755); }},
        {"open to others for writing", [=](const std::string& p) { return plant_dir(p, 0703); }},
        {"another owner",
         [=](const std::string& p) {
             return plant_dir(p, 0700) && chown(p.c_str(), 4321, 4321) == 0;
         }},
        {"a file",
         [](const std::string& p) {
             int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0600);
             return fd >= 0 && close(fd) == 0;
         }},
    };
}

// Whether what a hostile plant put at `path` is as it was planted: nothing
// made in it, nor in where its link leads.
bool untouched(const std::string& path, const std::filesystem::path& elsewhere) {
    std::error_code failed;
    bool empty_dir = !std::filesystem::is_directory(std::filesystem::symlink_status(path)) ||
                     std::filesystem::is_empty(path, failed);
    return empty_dir && std::filesystem::is_empty(elsewhere);
}

// ---- The private scratch directory ----

class scratch_test : public ::testing::Test {
  protected:
    test::process_result prepare(std::map<std::string, std::optional<std::string>> env = {}) {
        test::process_options options;
        options.env = {{"DRIVES_TEST_ROLE", "prepare"},
                       {"XDG_RUNTIME_DIR", runtime_.str()},
                       {"DOS_MOUNTS", std::nullopt},
                       {"TOVIK_DOS_SCRATCH", std::nullopt}};
        for (const auto& [name, value] : env) {
            options.env[name] = value;
        }
        options.directory = runtime_.str();
        return test::run_process(self_path(), {}, options);
    }

    test::temp_tree runtime_; // made by mkdtemp: mode 0700, ours
};

TEST_F(scratch_test, DefaultMachineHasAPrivateSwapOfItsOwn) {
    auto first = prepare();
    ASSERT_EQ(field(first.out, "ready"), "1") << first.out << first.err;
    std::string swap = field(first.out, "swap");
    EXPECT_EQ(std::filesystem::path(swap).parent_path(), runtime_.path("tovik"));
    EXPECT_EQ(field(first.out, "mounts"), "C:\\=/;C:\\SWAP=" + swap);
    struct stat info {};
    ASSERT_EQ(lstat(swap.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());

    // A second browser gets another one, and the first one's, whose browser
    // has ended, is cleared; a running browser's is left alone.
    std::string running = runtime_.path("tovik/" + std::to_string(getpid())).string();
    mkdir(running.c_str(), 0700);
    auto second = prepare();
    ASSERT_EQ(field(second.out, "ready"), "1") << second.out << second.err;
    EXPECT_NE(field(second.out, "swap"), swap);
    EXPECT_FALSE(std::filesystem::exists(swap));
    EXPECT_TRUE(std::filesystem::exists(running));

    // The cleared one is only moved aside at start, and removed once the
    // browser waits for the user; one moved aside by a browser that ended
    // before that is removed by the next.
    auto moved_aside = [&] {
        int count = 0;
        for (const auto& e : std::filesystem::directory_iterator(runtime_.path("tovik"))) {
            count += e.path().filename().string().starts_with("cleared-") ? 1 : 0;
        }
        return count;
    };
    EXPECT_EQ(moved_aside(), 1);
    auto third = prepare({{"DRIVES_TEST_CLEAR", "1"}});
    ASSERT_EQ(field(third.out, "ready"), "1") << third.out << third.err;
    EXPECT_EQ(moved_aside(), 0);
    EXPECT_FALSE(std::filesystem::exists(field(second.out, "swap")));
    EXPECT_TRUE(std::filesystem::exists(field(third.out, "swap")));
    EXPECT_TRUE(std::filesystem::exists(running));
}

TEST_F(scratch_test, BrowserStartedUnderAnotherMakesItsOwnSwap) {
    auto outer = prepare();
    std::string outer_swap = field(outer.out, "swap");
    std::filesystem::create_directories(outer_swap); // as if the outer one still ran
    auto inner =
        prepare({{"DOS_MOUNTS", field(outer.out, "mounts")}, {"TOVIK_DOS_SCRATCH", outer_swap}});
    ASSERT_EQ(field(inner.out, "ready"), "1") << inner.out << inner.err;
    EXPECT_NE(field(inner.out, "swap"), outer_swap);
}

TEST_F(scratch_test, HostileScratchDirectoriesAreRefused) {
    test::temp_tree elsewhere;
    for (const auto& r : hostile_plants(elsewhere.root())) {
        std::string planted = runtime_.path("tovik").string();
        std::filesystem::remove_all(planted);
        if (!r.plant(planted)) {
            continue; // chown needs privileges
        }
        auto result = prepare();
        EXPECT_EQ(field(result.out, "ready"), "0") << r.what << "\n" << result.out;
        EXPECT_NE(field(result.out, "error"), "") << r.what;
        EXPECT_TRUE(untouched(planted, elsewhere.root())) << r.what;
    }
}

// Anyone may make names in the temporary directory. What stands at the
// user's name there, or at a name of the form of the fresh directories, is
// passed by unless it keeps the rule: the browser makes a fresh directory,
// and the next browser takes that one again.
TEST_F(scratch_test, TemporaryScratchPassesByWhatOthersMayHavePlanted) {
    test::temp_tree machine;
    test::temp_tree elsewhere;
    const std::string tmp = machine.dir("tmp").string();
    std::filesystem::permissions(tmp, std::filesystem::perms::all); // as /tmp, less the sticky bit
    const std::string user_name = "tovik-" + std::to_string(geteuid());
    const std::vector<std::string> planted = {tmp + "/" + user_name,
                                              tmp + "/" + user_name + "-abcdef"};
    for (const auto& r : hostile_plants(elsewhere.root())) {
        SCOPED_TRACE(r.what);
        for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
            std::filesystem::remove_all(entry.path());
        }
        if (!r.plant(planted[0]) || !r.plant(planted[1])) {
            continue; // chown needs privileges
        }
        std::string first_parent;
        for (int run = 0; run < 2; ++run) {
            auto result = prepare({{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", tmp}});
            ASSERT_EQ(field(result.out, "ready"), "1") << result.out << result.err;
            auto parent = std::filesystem::path(field(result.out, "swap")).parent_path();
            EXPECT_EQ(parent.parent_path(), tmp);
            EXPECT_TRUE(parent.filename().string().starts_with(user_name + "-"));
            EXPECT_EQ(std::find(planted.begin(), planted.end(), parent.string()), planted.end());
            if (run == 0) {
                first_parent = parent.string();
            } else {
                EXPECT_EQ(parent.string(), first_parent) << "a second fresh directory was made";
            }
            for (const auto& p : planted) {
                EXPECT_TRUE(untouched(p, elsewhere.root())) << p;
            }
        }
    }
}

// XDG_RUNTIME_DIR that breaks the rule is not used: the scratch directory
// is made in the temporary directory instead.
TEST_F(scratch_test, RuntimeDirectoryThatIsNotPrivateIsPassedBy) {
    test::temp_tree machine;
    test::temp_tree elsewhere;
    const std::string tmp = machine.dir("tmp").string();
    const std::string runtime = machine.path("runtime").string();
    for (const auto& r : hostile_plants(elsewhere.root())) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove_all(runtime);
        if (!r.plant(runtime)) {
            continue; // chown needs privileges
        }
        auto result = prepare({{"XDG_RUNTIME_DIR", runtime}, {"TMPDIR", tmp}});
        ASSERT_EQ(field(result.out, "ready"), "1") << result.out << result.err;
        EXPECT_TRUE(field(result.out, "swap").starts_with(tmp + "/")) << result.out;
        EXPECT_TRUE(untouched(runtime, elsewhere.root()));
    }
}

TEST_F(scratch_test, CurrentDirectoryOutsideEveryMountMovesToTheRootOfC) {
    test::temp_tree machine;
    machine.dir("c");
    auto result = prepare({{"DOS_MOUNTS", "C:\\=" + machine.path("c").string()}});
    ASSERT_EQ(field(result.out, "ready"), "1") << result.out;
    EXPECT_EQ(field(result.out, "cwd"), machine.path("c").string());
    EXPECT_EQ(field(result.out, "mounts"), "C:\\=" + machine.path("c").string());
    EXPECT_EQ(field(result.out, "swap"), ""); // no scratch directory is made
}

} // namespace
} // namespace tovik::host
