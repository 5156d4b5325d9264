// Finding and running the command interpreter.
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "console/console_testing.h"
#include "console/shell_runner.h"
#include "host/host_directory.h"
#include "temp_tree.h"

namespace tovik {
namespace {

class ShellRunner : public ::testing::Test {
  protected:
    void SetUp() override {
        null_fd_ = open("/dev/null", O_RDWR);
        console_start_on(null_fd_, null_fd_, null_fd_, false);
        // Copied, because later setenv calls may invalidate the pointer from getenv. That pointer
        // is null when PATH is unset, and a std::string cannot be built from null.
        saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        saved_cwd_ = std::filesystem::current_path();
        unsetenv("COMSPEC");
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        unsetenv("COMSPEC");
        // Done before tree_ is destroyed with the fixture, so the next test does not start inside
        // this test's tree.
        std::filesystem::current_path(saved_cwd_);
        close(null_fd_);
    }

    // An interpreter that records its arguments in `log` and exits with
    // `status`.
    std::string interpreter(std::string_view relative, int status = 0) {
        // The log's path is absolute, so it lands in the same place whatever the current
        // directory, and each run overwrites it. A run of "dir" leaves "/c|dir".
        auto path =
            tree_.file(relative, "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$2\" > '" + tree_.str() +
                                     "/log'\nexit " + std::to_string(status) + "\n");
        chmod(path.c_str(), 0755);
        return path.string();
    }

    // What a run of the command line writes on the error output, and its status.
    std::pair<std::string, std::int32_t> run_with_error_output(std::string_view line) {
        auto path = tree_.path("stderr");
        // O_TRUNC empties the file on every call, so a second run in the same test shows only its
        // own output.
        int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int saved = dup(STDERR_FILENO);
        // Redirects the descriptor itself, so output from a child process that inherits it is
        // caught as well. The saved copy must go back before the test carries on, or later
        // failures would print into the file.
        dup2(file, STDERR_FILENO);
        std::int32_t status = run_shell_command(line);
        dup2(saved, STDERR_FILENO);
        close(saved);
        close(file);
        return {tree_.read("stderr"), status};
    }

    test::temp_tree tree_;
    int null_fd_ = -1;
    std::string saved_path_;
    std::filesystem::path saved_cwd_;
};

TEST_F(ShellRunner, RunsComspecWithSlashCAndPassesItsExitCode) {
    setenv("COMSPEC", interpreter("shell/any-name", 3).c_str(), 1);
    EXPECT_EQ(run_shell_command("CD c:\\work"), 3);
    // The line arrives as one argument, its space and backslash untouched.
    EXPECT_EQ(tree_.read("log"), "/c|CD c:\\work");
}

TEST_F(ShellRunner, TakesComspecAsADosPathToo) {
    std::string host_path = interpreter("shell/command.com", 4);
    std::string dos_path = "C:" + host_path; // drive C is the host root
    std::replace(dos_path.begin(), dos_path.end(), '/', '\\');
    setenv("COMSPEC", dos_path.c_str(), 1);
    EXPECT_EQ(run_shell_command("ver"), 4);
    EXPECT_EQ(tree_.read("log"), "/c|ver");
}

TEST_F(ShellRunner, FallsBackToCommandComAlongPathOnly) {
    interpreter("bin/command.com", 0);
    // COMSPEC names a missing file and so does the first PATH entry; only the second directory
    // holds command.com, so the search has to go on past both.
    setenv("PATH", (tree_.str() + "/nothing:" + tree_.str() + "/bin").c_str(), 1);
    setenv("COMSPEC", (tree_.str() + "/missing").c_str(), 1);
    EXPECT_EQ(run_shell_command("dir"), 0);
    EXPECT_EQ(tree_.read("log"), "/c|dir");
}

TEST_F(ShellRunner, NeverRunsAnInterpreterFromTheCurrentDirectory) {
    interpreter("here/command.com", 0);
    std::filesystem::current_path(tree_.path("here"));
    // In an ordinary PATH search an empty element or a dot means the current directory, where an
    // executable command.com is waiting. None of these values may reach it.
    for (const char* path : {"", ":", ".", "/nonexistent"}) {
        setenv("PATH", path, 1);
        EXPECT_EQ(run_shell_command("dir"), -1) << "PATH=" << path;
        EXPECT_FALSE(tree_.exists("log"));
    }
}

TEST_F(ShellRunner, PassesLongLinesWholeAndEndsALineAtItsFirstNul) {
    setenv("COMSPEC", interpreter("shell/command.com").c_str(), 1);
    const std::string long_line = "dir " + std::string(200, 'x');
    EXPECT_EQ(run_shell_command(long_line), 0);
    EXPECT_EQ(tree_.read("log"), "/c|" + long_line);
    // The explicit length of 8 keeps the NUL and the b after it in the string; a plain literal
    // would already end at "type a".
    EXPECT_EQ(run_shell_command(std::string("type a\0b", 8)), 0);
    EXPECT_EQ(tree_.read("log"), "/c|type a");
    // A line that starts with a NUL is an empty command, so nothing follows the bar in the log.
    EXPECT_EQ(run_shell_command(std::string(255, '\0')), 0);
    EXPECT_EQ(tree_.read("log"), "/c|");
}

TEST_F(ShellRunner, AnInterpreterEndedByCtrlCIsABreakByTheUser) {
    auto path = tree_.file("shell/command.com", "#!/bin/sh\nkill -INT $$\nsleep 5\n");
    chmod(path.c_str(), 0755);
    setenv("COMSPEC", path.c_str(), 1);
    // The bits above the low byte must be 1 when a signal ended the interpreter; the low byte is
    // left unchecked.
    EXPECT_EQ(run_shell_command("x") >> 8, 1);
}

TEST_F(ShellRunner, AnInterpreterThatCannotStartIsNamedOnTheErrorOutputWithWhy) {
    interpreter("here/command.com", 0);
    tree_.file("plain/command.com", "#!/bin/sh\n"); // not executable
    std::filesystem::current_path(tree_.path("here"));
    struct failure_case {
        // Empty means COMSPEC is unset, which differs from being set to an empty string.
        std::optional<std::string> comspec;
        std::string error_line;
    };
    const std::string missing = tree_.str() + "/x/command.com";
    const std::string plain = tree_.str() + "/plain/command.com";
    // Each in lines of 79 columns, as the browser's messages are.
    const std::vector<failure_case> cases = {
        {missing, problem_lines("cannot run " + missing + ": No such file or directory")},
        {plain, problem_lines("cannot run " + plain + ": Permission denied")},
        {"C:\\NOWHERE\\COMMAND.COM",
         "tovik: cannot run C:\\NOWHERE\\COMMAND.COM: No such file or directory\n"},
        // Relative, it would be taken from the directory being browsed, where
        // one has been planted.
        {"command.com", "tovik: cannot run command.com: COMSPEC is not an absolute path\n"},
        {"here\\command.com",
         "tovik: cannot run here\\command.com: COMSPEC is not an absolute path\n"},
        {std::nullopt, "tovik: cannot run command.com: not found along PATH\n"},
    };
    // No command.com lies along this PATH, so the fallback cannot succeed and hide the COMSPEC
    // error.
    setenv("PATH", (tree_.str() + "/nothing").c_str(), 1);
    for (const auto& c : cases) {
        if (c.comspec) {
            setenv("COMSPEC", c.comspec->c_str(), 1);
        } else {
            unsetenv("COMSPEC");
        }
        // Each case fails in a new way, so its message is not held back as a repeat of the last
        // one.
        auto [error_output, status] = run_with_error_output("dir");
        EXPECT_EQ(status, -1) << c.error_line;
        EXPECT_EQ(error_output, c.error_line);
        EXPECT_FALSE(tree_.exists("log")) << c.error_line;
    }
}

TEST_F(ShellRunner, AnInterpreterThatStaysMissingIsNamedOnceUntilOneStarts) {
    const std::string missing = tree_.str() + "/x/command.com";
    const std::string line = problem_lines("cannot run " + missing + ": No such file or directory");
    setenv("PATH", (tree_.str() + "/nothing").c_str(), 1);
    setenv("COMSPEC", missing.c_str(), 1);
    EXPECT_EQ(run_with_error_output("CD").first, line);
    // The command differs from the one before, yet nothing is printed: the silence goes with the
    // missing interpreter, not with the line being run.
    EXPECT_EQ(run_with_error_output("dir").first, "");
    // One successful start ends the silence, so the same missing path is named again afterwards.
    setenv("COMSPEC", interpreter("shell/command.com").c_str(), 1);
    EXPECT_EQ(run_with_error_output("dir"), std::make_pair(std::string(), 0));
    setenv("COMSPEC", missing.c_str(), 1);
    EXPECT_EQ(run_with_error_output("dir").first, line);
}

TEST_F(ShellRunner, ARelativeComspecIsMadeAbsoluteFromWhereTheBrowserStarted) {
    std::filesystem::current_path(tree_.root());
    // Drive C is the host root, so the DOS current directory is the tree.
    std::string here = "C:" + tree_.str();
    std::replace(here.begin(), here.end(), '/', '\\');
    struct comspec_case {
        std::string value;
        std::string absolute;
    };
    // Relative values without a backslash or drive are joined to the start directory given as
    // "/start". Those with either follow the DOS current directory, and "\bin\command.com",
    // already rooted, gains only its drive.
    const std::vector<comspec_case> cases = {
        {"/opt/dos/command.com", "/opt/dos/command.com"},
        {"C:\\BIN\\COMMAND.COM", "C:\\BIN\\COMMAND.COM"},
        {"bin/command.com", "/start/bin/command.com"},
        {"command.com", "/start/command.com"},
        {"bin\\command.com", here + "\\bin\\command.com"},
        {"C:bin\\command.com", here + "\\bin\\command.com"},
        {"\\bin\\command.com", "C:\\bin\\command.com"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host::absolute_comspec(c.value, "/start"), c.absolute) << c.value;
        // Host and DOS spellings alike must come out in a form that counts as absolute.
        EXPECT_TRUE(host::is_absolute_comspec(host::absolute_comspec(c.value, "/start")))
            << c.value;
    }
}

} // namespace
} // namespace tovik
