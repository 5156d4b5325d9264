// The directory tovik last stood in, handed to the shell: --last-dir writes
// its host path when tovik ends, and the shell functions change to it.
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "run_process.h"
#include "screen_browser.h"
#include "temp_tree.h"
#include "terminal_screen.h"

namespace tovik::test {
namespace {

class LastDirectory : public ::testing::Test {
  protected:
    LastDirectory() {
        tree.private_dir("swap");
        tree.file("work/sub/inner.txt");
        tree.file("work/readme.txt");
        tree.dir("start");
    }

    process_result browse(const std::vector<std::string>& args, const std::string& input,
                          const std::string& directory = "/work") {
        return run_process(
            TOVIK_BINARY, args,
            {.input = input,
             .directory = tree.str() + directory,
             .env = {{"DOS_MOUNTS", "C:\\=" + tree.str()}, {"COMSPEC", COMMAND_COM_BINARY}}});
    }

    temp_tree tree;
};

TEST_F(LastDirectory, WrittenAtEveryEndWithTheDirectoryLastBrowsed) {
    struct end_case {
        const char* what;
        std::vector<std::string> args; // after --last-dir FILE
        std::string input;
        std::string last; // under the tree
    };
    const std::vector<end_case> cases = {
        {"/q where it started", {}, "/q\n", "/work"},
        {"/q after entering a directory", {}, "\n.\n/q\n", "/work/sub"},
        {"/q after the parent", {"sub"}, "..\n/q\n", "/work"},
        {"the end of input", {"c:\\work\\sub"}, "", "/work/sub"},
        {"Ctrl-Z", {}, "./\n\x1a\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = tree.str() + "/start/last";
        std::filesystem::remove(file);
        std::vector<std::string> args = {"--last-dir", file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto result = browse(args, c.input);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(read_file(file), tree.root().string() + c.last);
        struct stat st {};
        ASSERT_EQ(lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST_F(LastDirectory, ARelativeFileIsTakenFromTheStartAndALinkThereIsReplacedNotFollowed) {
    tree.file("start/target", "keep me");
    std::filesystem::create_symlink(tree.path("start/target"), tree.path("start/last"));
    auto result = browse({"--last-dir", "last", "c:\\work\\sub"}, "/q\n", "/start");
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_FALSE(std::filesystem::is_symlink(tree.path("start/last")));
    EXPECT_EQ(tree.read("start/last"), tree.str() + "/work/sub");
    EXPECT_EQ(tree.read("start/target"), "keep me");
    // Nothing else is left beside it.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(tree.path("start"))) {
        ++entries;
    }
    EXPECT_EQ(entries, 2u);
}

TEST_F(LastDirectory, ErrorsOfTheOptionItself) {
    auto missing = browse({"--last-dir"}, "/q\n");
    EXPECT_EQ(missing.exit_status, 2);
    EXPECT_NE(missing.err.find("--last-dir needs a file"), std::string::npos) << missing.err;
    // A file that cannot be written (no directory for it, a directory in
    // its place): tovik ends as it would, says so, and its status tells the
    // caller, where it would have been 0.
    tree.dir("start/taken/inside");
    for (const std::string& file : {tree.str() + "/none/last", tree.str() + "/start/taken"}) {
        SCOPED_TRACE(file);
        auto unwritable = browse({"--last-dir", file}, "/q\n");
        EXPECT_EQ(unwritable.exit_status, 3);
        // Its lines of 79 columns go on behind two blanks.
        std::string err = unwrapped_message(unwritable.err);
        EXPECT_NE(err.find("tovik: cannot write " + file + ": "), std::string::npos)
            << unwritable.err;
        EXPECT_NE(unwritable.out.find("Stop - Program terminated."), std::string::npos);
    }
    // And the usage is still asked for after it.
    auto help = browse({"--last-dir", tree.str() + "/start/last", "/?"}, "");
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: tovik")) << help.out;
}

TEST_F(LastDirectory, CtrlCWritesItToo) {
    const std::string file = tree.str() + "/start/last";
    terminal_session term(TOVIK_BINARY, {"--last-dir", file, "c:\\work\\sub"}, browser_in(tree));
    ASSERT_TRUE(term.wait_for_output_tail("\x1b[1m"));
    term.send_bytes("\x03");
    ASSERT_TRUE(term.expect_exit(130));
    EXPECT_EQ(read_file(file), tree.str() + "/work/sub");
}

// Each shell's function, where the shell is installed: it starts tovik and
// the shell then stands where tovik ended, with tovik's status.
TEST_F(LastDirectory, EachShellFunctionChangesToTheDirectoryLastBrowsed) {
    struct shell_case {
        const char* shell;
        const char* file;
        std::string script; // after the function is loaded, in work
    };
    const std::string bin = std::filesystem::path(TOVIK_BINARY).parent_path().string();
    const std::vector<shell_case> cases = {
        {"bash", "tovik.bash", "tovikcd sub; s=$?; pwd; echo $s"},
        {"zsh", "tovik.zsh", "tovikcd sub; s=$?; pwd; echo $s"},
        {"fish", "tovik.fish", "tovikcd sub; set s $status; pwd; echo $s"},
    };
    bool any = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shell);
        const std::string shell = "/usr/bin/" + std::string(c.shell);
        if (access(shell.c_str(), X_OK) != 0) {
            std::printf("[ SKIPPED  ] %s is not installed\n", c.shell);
            continue;
        }
        any = true;
        const std::string functions = std::string(TOVIK_SHELL_DIR) + "/" + c.file;
        const std::string script =
            "source '" + functions + "'; cd '" + tree.str() + "/work'; " + c.script;
        auto result = run_process(shell, {"-c", script},
                                  {.input = "..\n/q\n",
                                   .directory = tree.str() + "/start",
                                   .env = {{"DOS_MOUNTS", "C:\\=" + tree.str()},
                                           {"COMSPEC", COMMAND_COM_BINARY},
                                           {"TMPDIR", tree.str() + "/start"},
                                           {"PATH", bin + ":/usr/bin:/bin"}}});
        EXPECT_EQ(result.exit_status, 0) << result.err;
        // The last lines: where the shell stands, and tovik's status.
        // The work directory is named first: a literal put before a temporary
        // string makes GCC 12 at -O3 warn falsely of an overlap (-Wrestrict).
        const std::string work = tree.str() + "/work";
        EXPECT_TRUE(result.out.ends_with("\n" + work + "\n0\n"))
            << result.out.substr(result.out.size() > 200 ? result.out.size() - 200 : 0);
        // The function's file is gone again.
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator(tree.path("start"))) {
            ++entries;
        }
        EXPECT_EQ(entries, 0u);
    }
    EXPECT_TRUE(any);
}

// Ctrl-C ends tovik by itself, with status 130: each shell's function goes
// on and changes to the directory all the same. The shells run with job
// control, as at a prompt, so that the key reaches tovik's job alone.
TEST_F(LastDirectory, EachShellFunctionChangesDirectoryAfterCtrlC) {
    const std::string bin = std::filesystem::path(TOVIK_BINARY).parent_path().string();
    struct shell_case {
        const char* shell;
        std::vector<std::string> options; // before -c
        const char* job_control;          // the script's first command
    };
    const std::vector<shell_case> shells = {
        {"bash", {}, "set -m"},
        // Without start-up files; zsh gives its jobs the terminal only when
        // interactive.
        {"zsh", {"-f", "-i"}, "true"},
        {"fish", {"--no-config"}, "status job-control full"},
    };
    bool any = false;
    for (const auto& [shell, options, job_control] : shells) {
        SCOPED_TRACE(shell);
        const std::string program = "/usr/bin/" + std::string(shell);
        if (access(program.c_str(), X_OK) != 0) {
            std::printf("[ SKIPPED  ] %s is not installed\n", shell);
            continue;
        }
        any = true;
        const std::string functions = std::string(TOVIK_SHELL_DIR) + "/tovik." + shell;
        const std::string script = std::string(job_control) + "; source '" + functions + "'; cd '" +
                                   tree.str() + "/work'; tovikcd sub; echo; echo \"at $PWD\"";
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-c", script});
        terminal_session term(program, args,
                              browser_in(tree)
                                  .set("TMPDIR", tree.str() + "/start")
                                  .set("PATH", bin + ":/usr/bin:/bin"));
        ASSERT_TRUE(term.wait_for_output_tail("\x1b[1m")) << term.output();
        term.send_bytes("\x03");
        EXPECT_TRUE(term.expect_exit(0));
        EXPECT_NE(term.output().find("at " + tree.str() + "/work/sub"), std::string::npos)
            << term.output();
    }
    EXPECT_TRUE(any);
}

} // namespace
} // namespace tovik::test
