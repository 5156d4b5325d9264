// Starting child programs: their status, their signals, the current
// directory they hand back, and finding programs along PATH.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "host/child.h"
#include "host/dos_drives.h"
#include "temp_tree.h"

namespace tovik::host {
namespace {

// ---- This test program as a child ----
//
// A child that hands its directory back must use the layer itself, so the
// tests run this program again with CHILD_TEST_ROLE set; it plays its part
// and ends before any test runs.

std::string self_path() {
    // The link gives an absolute path, which still works after a test has changed directory and is
    // not refused as a bare name would be.
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// The result becomes the child's exit status, the only report the parent test gets. Zero means the
// role went as planned, 10 to 14 tell which step failed, and 99 marks an unknown role.
int play_role(std::string_view role, const char* argument) {
    if (role == "hand-back") {
        // Moves to the argument and hands that back.
        if (chdir(argument) != 0) {
            return 10;
        }
        hand_back_current_directory();
        return 0;
    }
    if (role == "hand-back-then-remove") {
        if (chdir(argument) != 0) {
            return 10;
        }
        // The order matters: the directory must still exist when it is handed back and be gone by
        // the time the parent tries to move there.
        hand_back_current_directory();
        return rmdir(argument) == 0 ? 0 : 11;
    }
    if (role == "nested") {
        // An interpreter running another one, which moves: both move.
        take_handback_descriptor();
        // The inner copy inherits this changed role and finds its directory in
        // CHILD_TEST_ARGUMENT, which is still set from the outer run; it does not look at its
        // command line.
        setenv("CHILD_TEST_ROLE", "hand-back", 1);
        child_result inner = run_child(self_path(), {argument});
        // By now run_child has moved this process to where the inner one went, so handing back the
        // current directory passes that move one level further out.
        hand_back_current_directory();
        return inner.started ? inner.exit_code : 12;
    }
    if (role == "descriptor-kept") {
        // Whether a program started after this one took the descriptor (or
        // forgot to) still has it.
        const char* number = std::getenv("TOVIK_HANDBACK_FD");
        if (number == nullptr) {
            return 13;
        }
        // Copied before the call below, since taking the descriptor is expected to remove the
        // variable and the pointer from getenv might not outlive that.
        std::string fd = number;
        if (std::string_view(argument) == "take" &&
            (take_handback_descriptor() != std::stoi(fd) || std::getenv("TOVIK_HANDBACK_FD"))) {
            return 13;
        }
        // The shell looks in its own descriptor table, so success means that the descriptor leaked
        // into it. The result is therefore turned round: 1 when the shell has it, 0 when it does
        // not.
        std::string has_it = "[ -e /proc/self/fd/" + fd + " ]";
        return run_child("/bin/sh", {"-c", has_it}).exit_code == 0 ? 1 : 0;
    }
    if (role == "drive-d") {
        take_handback_descriptor();
        if (!change_drive('D')) {
            return 14;
        }
        hand_back_current_directory();
        return 0;
    }
    return 99;
}

// Returns only when no role is set. Otherwise _exit ends the process at once, without running
// destructors or exit handlers, and a missing argument counts as an empty string.
int run_role_if_asked() {
    const char* role = std::getenv("CHILD_TEST_ROLE");
    if (role == nullptr) {
        return 0;
    }
    std::string argument;
    if (const char* arguments = std::getenv("CHILD_TEST_ARGUMENT")) {
        argument = arguments;
    }
    _exit(play_role(role, argument.c_str()));
}

// Initialising this variable is what runs the role, before main and so before the test framework
// starts. Objects in other source files may not be initialised yet at that point, so a role must
// not rely on them.
[[maybe_unused]] const int role_run = run_role_if_asked();

// Runs this program as a child in a role.
child_result run_role(const std::string& role, const std::string& argument) {
    // The role travels in the environment, which the child inherits. Both variables are removed
    // again straight after the run, or a later child that is this program would play the role too.
    setenv("CHILD_TEST_ROLE", role.c_str(), 1);
    setenv("CHILD_TEST_ARGUMENT", argument.c_str(), 1);
    child_result result = run_child(self_path(), {});
    unsetenv("CHILD_TEST_ROLE");
    unsetenv("CHILD_TEST_ARGUMENT");
    return result;
}

// The current directory belongs to the whole process and many of these tests move it. TearDown
// goes back to the saved one while tree_ still exists, as members are destroyed only after it has
// run.
class child_test : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(tree_.root());
    }
    void TearDown() override { std::filesystem::current_path(saved_cwd_); }

    test::temp_tree tree_;
    std::filesystem::path saved_cwd_;
};

// ---- Status ----

TEST_F(child_test, ExitCodesPassThrough) {
    // An ending of 0 adds nothing to the DOS status, so the code comes through unchanged up to
    // 255, the largest a process can give.
    for (int code : {0, 1, 3, 255}) {
        child_result result = run_child("/bin/sh", {"-c", "exit " + std::to_string(code)});
        EXPECT_TRUE(result.started);
        EXPECT_EQ(result.ending, 0);
        EXPECT_EQ(result.exit_code, code);
        EXPECT_EQ(dos_status(result), code);
    }
}

TEST_F(child_test, ArgumentsAndDirectoryReachTheChild) {
    tree_.dir("here");
    std::filesystem::current_path(tree_.path("here"));
    // The word "sh" after the script becomes $0, so "$@" holds just the last three arguments. The
    // bars show that the blank, the empty argument and the star each arrive as they were given.
    run_child("/bin/sh", {"-c", "printf '%s|' \"$@\" > out; pwd >> out", "sh", "a b", "", "*"});
    EXPECT_EQ(tree_.read("here/out"), "a b||*|" + tree_.path("here").string() + "\n");
}

TEST_F(child_test, AHandedBackDirectoryOutsideTheDrivesIsNotAdopted) {
    tree_.dir("c/in");
    tree_.dir("outside");
    std::filesystem::create_directory_symlink(tree_.path("outside"), tree_.path("c/esc"));
    const char* saved = std::getenv("DOS_MOUNTS");
    // Kept as a copy, because the setenv that follows may invalidate the pointer getenv gave.
    std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("DOS_MOUNTS", ("C:\\=" + tree_.path("c").string()).c_str(), 1);
    std::filesystem::current_path(tree_.path("c"));
    // The second path lies below C: by name, but its link leads out of the drive, so a check of
    // the spelling alone would accept it. The move to c/in afterwards shows that a directory
    // inside the drive is adopted under the same settings.
    for (const std::string& outside :
         {tree_.path("outside").string(), tree_.path("c/esc").string()}) {
        EXPECT_TRUE(run_role("hand-back", outside).started);
        EXPECT_EQ(std::filesystem::current_path(), tree_.path("c")) << outside;
    }
    EXPECT_TRUE(run_role("hand-back", tree_.path("c/in").string()).started);
    EXPECT_EQ(std::filesystem::current_path(), tree_.path("c/in"));
    if (keep) {
        setenv("DOS_MOUNTS", keep->c_str(), 1);
    } else {
        unsetenv("DOS_MOUNTS");
    }
}

TEST_F(child_test, NothingStartedGivesMinusOne) {
    tree_.file("plain", "echo hi\n");
    tree_.dir("dir");
    // Three different failures: no such file, text without an interpreter line, and a directory.
    // Falling back to a shell for the second, as execvp does, would make it count as started.
    for (const std::string& program : {tree_.path("missing").string(), tree_.path("plain").string(),
                                       tree_.path("dir").string()}) {
        child_result result = run_child(program, {});
        EXPECT_FALSE(result.started) << program;
        EXPECT_EQ(dos_status(result), -1) << program;
    }
    // A bare name would be taken from the current directory: never run.
    std::filesystem::copy_file("/bin/true", tree_.path("bare"));
    EXPECT_FALSE(run_child("bare", {}).started);
}

TEST_F(child_test, SignalsGiveTheKindOfEnding) {
    struct row {
        std::string signal;
        int ending;
        int code;
    };
    const std::vector<row> rows = {
        {"INT", 1, SIGINT}, {"QUIT", 1, SIGQUIT}, {"TERM", 1, SIGTERM},
        {"HUP", 1, SIGHUP}, {"KILL", 2, SIGKILL}, {"SEGV", 2, SIGSEGV},
    };
    for (const auto& r : rows) {
        child_result result = run_child("/bin/sh", {"-c", "kill -" + r.signal + " $$"});
        EXPECT_TRUE(result.started) << r.signal;
        EXPECT_EQ(result.ending, r.ending) << r.signal;
        EXPECT_EQ(result.exit_code, r.code) << r.signal;
        // The kind of ending goes in the high byte and the signal number in the low one: TERM
        // gives 1 << 8 | 15 = 271, KILL gives 2 << 8 | 9 = 521.
        EXPECT_EQ(dos_status(result), r.ending << 8 | r.code) << r.signal;
    }
}

TEST_F(child_test, CtrlCEndsTheChildNotTheParent) {
    // The terminal sends SIGINT to both; here the child sends it to both.
    child_result result = run_child("/bin/sh", {"-c", "kill -INT $PPID; kill -INT $$; exit 5"});
    // The first kill hits this test program while it waits, so merely getting here shows that it
    // survived. A code of 5 would mean that the shell had outlived its own signal.
    EXPECT_EQ(result.ending, 1);
    EXPECT_EQ(result.exit_code, SIGINT);
    // Still here, and SIGINT is the parent's own again.
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// ---- The hand-back ----

TEST_F(child_test, ParentMovesToTheDirectoryTheChildHandsBack) {
    tree_.dir("target");
    child_result result = run_role("hand-back", tree_.path("target").string());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(std::filesystem::current_path(), tree_.path("target"));
    // And the next child starts there.
    run_child("/bin/sh", {"-c", "pwd > where"});
    EXPECT_EQ(tree_.read("target/where"), tree_.path("target").string() + "\n");
}

TEST_F(child_test, MoveThroughANestedInterpreterReachesTheOutermostParent) {
    tree_.dir("deep/down");
    child_result result = run_role("nested", tree_.path("deep/down").string());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(std::filesystem::current_path(), tree_.path("deep/down"));
}

TEST_F(child_test, LastOfSeveralHandBacksThroughAHostShellCounts) {
    // A host shell does not take the descriptor: the interpreters it runs
    // one after another all hand back through it.
    tree_.dir("first");
    tree_.dir("second");
    // Each assignment before a command holds for that command alone, so the two runs get different
    // directories. $1 is this program, $2 the first directory and $3 the second.
    std::string twice = "CHILD_TEST_ROLE=hand-back CHILD_TEST_ARGUMENT=\"$2\" \"$1\"; "
                        "CHILD_TEST_ROLE=hand-back CHILD_TEST_ARGUMENT=\"$3\" \"$1\"";
    run_child("/bin/sh", {"-c", twice, "sh", self_path(), tree_.path("first").string(),
                          tree_.path("second").string()});
    EXPECT_EQ(std::filesystem::current_path(), tree_.path("second"));
}

TEST_F(child_test, ParentStaysWhenNothingUsableIsHandedBack) {
    tree_.dir("gone");
    // Status 0 also confirms that the directory was removed; otherwise staying put would prove
    // nothing.
    EXPECT_EQ(run_role("hand-back-then-remove", tree_.path("gone").string()).exit_code, 0);
    EXPECT_EQ(std::filesystem::current_path(), tree_.root());
    // A program that does not hand back leaves the parent where it is.
    run_child("/bin/sh", {"-c", "cd /"});
    EXPECT_EQ(std::filesystem::current_path(), tree_.root());
}

TEST_F(child_test, HandBackDescriptorIsNeverPassedOn) {
    // Run once with the descriptor taken by the middle program and once with it left alone; in
    // both, 0 means that the shell started next did not have it.
    EXPECT_EQ(run_role("descriptor-kept", "take").exit_code, 0);
    EXPECT_EQ(run_role("descriptor-kept", "").exit_code, 0);
}

TEST_F(child_test, DriveStateComesBackWithTheDirectory) {
    tree_.dir("c");
    tree_.dir("d/work");
    const char* saved = std::getenv("DOS_MOUNTS");
    std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("DOS_MOUNTS",
           ("C:\\=" + tree_.path("c").string() + ";D:\\=" + tree_.path("d").string()).c_str(), 1);
    std::filesystem::current_path(tree_.path("c"));
    // Sets the directory of D: while C: stays the current drive. The child then only switches to
    // D:, so arriving in D:\work shows that it received the drive's directory from here and that
    // the parent took the new drive back.
    ASSERT_TRUE(change_directory("D:\\work"));
    EXPECT_EQ(run_role("drive-d", "").exit_code, 0);
    EXPECT_EQ(current_drive(), 'D');
    EXPECT_EQ(current_dos_directory(), "D:\\work");
    EXPECT_EQ(drive_directory('C'), "C:\\");
    if (keep) {
        setenv("DOS_MOUNTS", keep->c_str(), 1);
    } else {
        unsetenv("DOS_MOUNTS");
    }
    // Cleared as well, so that drive state from this test does not carry over into later ones or
    // their children.
    unsetenv("TOVIK_DOS_DRIVES");
}

// With the variable unset there is no descriptor to take, which is reported as -1. The hand-back
// has no result to check; the test passes if it simply returns.
TEST(HandBack, HarmlessWhenNobodyAsked) {
    unsetenv("TOVIK_HANDBACK_FD");
    EXPECT_EQ(take_handback_descriptor(), -1);
    hand_back_current_directory();
}

// ---- Finding programs ----

TEST_F(child_test, FindOnPathSearchesAbsolutePathEntriesOnly) {
    // The mode is set by chmod after the file is made, so the umask has no influence on which
    // files are executable.
    auto make_program = [&](std::string_view relative, mode_t mode) {
        auto path = tree_.file(relative, "#!/bin/sh\n");
        chmod(path.c_str(), mode);
        return path.string();
    };
    std::string tool = make_program("bin/tool", 0755);
    make_program("bin/plain", 0644);
    tree_.dir("bin/subdir");
    make_program("cwd/only", 0755);
    make_program("cwd/rel/relonly", 0755);
    std::filesystem::current_path(tree_.path("cwd"));

    const char* saved = std::getenv("PATH");
    std::string keep = saved ? saved : "";
    // Splits into an empty entry, ".", "rel", another empty one, the absolute bin directory and a
    // last empty one. By Unix custom an empty entry means the current directory, so "only" could
    // be found through it or ".", and "relonly" through "rel", if such entries were searched.
    setenv("PATH", (":.:rel::" + tree_.path("bin").string() + ":").c_str(), 1);
    EXPECT_EQ(find_on_path("tool"), tool);
    EXPECT_EQ(find_on_path("TOOL"), tool); // DOS names come in any case
    EXPECT_FALSE(find_on_path("only"));    // the current directory never counts
    EXPECT_FALSE(find_on_path("relonly"));
    EXPECT_FALSE(find_on_path("plain")); // not executable
    EXPECT_FALSE(find_on_path("subdir"));
    EXPECT_FALSE(find_on_path("bin/tool"));
    EXPECT_FALSE(find_on_path(""));
    setenv("PATH", keep.c_str(), 1);
}

} // namespace
} // namespace tovik::host
