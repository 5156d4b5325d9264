// Start-up with the real interpreter: the directory argument is handed to
// CD, the option kept, and the directory the browser then stands in is the
// one listed and shown.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_process.h"
#include "temp_tree.h"

namespace tovik {
namespace {

// Runs the built browser as a child process over a small host tree mounted as drive C: and judges
// it by its exit status, its error output and the pages in its redirected output. SetUp fills the
// tree before the test body, and browse turns arguments, a start directory and typed lines into
// one finished run. Tests that need another mount, another COMSPEC or a start outside the tree
// call run_process themselves with the same tree. Most are tables whose cases run in turn over one
// tree, so a file that one run leaves is there for the next.
class StartUp : public ::testing::Test {
  protected:
    void SetUp() override {
        // The browser keeps its listing in C:\Swap\Tovik.Tmp, which falls in this directory
        // because the tree is the root of C:.
        tree_.private_dir("swap");
        tree_.file("work/readme.txt");
        tree_.file("work/notes.e");
        // Left out of a plain listing and shown with /ah, so it tells whether the option took
        // effect.
        tree_.file("work/.hidden");
        tree_.dir("work/sub");
        tree_.file("work/sub/inner.txt");
        // A sibling of work, so that "../play" has to leave the start directory.
        tree_.file("play/ball.txt");
        tree_.file("work/zdjęcia/photo.jpg");
        // Named like an option: the bare word prints the usage, and only a path such as "./--help"
        // reaches the directory.
        tree_.file("work/--help/inside.txt");
    }

    // Runs the browser with `args` from `directory` on the typed `input`
    // (by default it quits at once); the redirected output holds the pages.
    test::process_result browse(const std::vector<std::string>& args, const std::string& directory,
                                const std::string& input = "/q\n") {
        // The directory is appended to the tree's path, so it must begin with "/": "/work" starts
        // the browser in the host directory that DOS sees as c:\work.
        return test::run_process(
            TOVIK_BINARY, args,
            {.input = input,
             .directory = tree_.str() + directory,
             .env = {{"DOS_MOUNTS", "C:\\=" + tree_.str()}, {"COMSPEC", COMMAND_COM_BINARY}}});
    }

    // The framework builds a new fixture for each test, so files that one test adds are not seen
    // by the others.
    test::temp_tree tree_;
};

TEST_F(StartUp, ListsTheDirectoryItStandsInWithTheOptionAsGiven) {
    struct start_case {
        std::vector<std::string> args;
        // The whole line as shown, trailing blank included. With no option one blank follows
        // "option:", "/ah" comes after that blank, and "n*.e" stands directly behind the colon.
        std::string directory_line;
        std::vector<std::string> listed;
        std::vector<std::string> not_listed;
    };
    const std::vector<start_case> cases = {
        {{}, "Directory: c:\\work\\ option: ", {"sub", "readme.txt"}, {".hidden"}},
        {{"."}, "Directory: c:\\work\\ option: ", {"sub", "notes.e"}, {".hidden"}},
        {{"c:\\work\\sub"}, "Directory: c:\\work\\sub\\ option: ", {"inner.txt"}, {"readme.txt"}},
        {{"SUB"}, "Directory: c:\\work\\sub\\ option: ", {"inner.txt"}, {"readme.txt"}},
        {{".", "/ah"}, "Directory: c:\\work\\ option: /ah", {".hidden"}, {"readme.txt"}},
        {{".", "n*.e"}, "Directory: c:\\work\\ option:n*.e", {"notes.e"}, {"readme.txt"}},
        // A directory that does not exist: CD fails and the browser lists
        // where it stands.
        {{"c:\\missing"}, "Directory: c:\\work\\ option: ", {"readme.txt"}, {}},
        // Host directories: absolute, relative to where the browser started,
        // and holding a name that DOS shows by its alias.
        {{"@/work/sub"}, "Directory: c:\\work\\sub\\ option: ", {"inner.txt"}, {"readme.txt"}},
        {{"../play", "b*.txt"}, "Directory: c:\\play\\ option:b*.txt", {"ball.txt"}, {"sub"}},
        {{"zdjęcia"}, "Directory: c:\\work\\zdjcia~1\\ option: ", {"photo.jpg"}, {"sub"}},
        {{"./--help"}, "Directory: c:\\work\\--help\\ option: ", {"inside.txt"}, {"sub"}},
    };
    // Taken by value because a leading "@" is replaced below by the tree's host path, while the
    // table is const. "@/work/sub" loses just the "@", so the slash that joins the two parts
    // stays.
    for (auto c : cases) {
        if (!c.args.empty() && c.args[0].starts_with("@")) {
            c.args[0] = tree_.str() + c.args[0].substr(1);
        }
        auto result = browse(c.args, "/work");
        const std::string where = ::testing::PrintToString(c.args);
        EXPECT_EQ(result.exit_status, 0) << where;
        // The line ends on both sides make this a match of the whole line: "c:\work\" cannot pass
        // for "c:\work\sub\", nor an option with more text behind it.
        EXPECT_NE(result.out.find("\r\n" + c.directory_line + "\r\n"), std::string::npos)
            << where << "\n"
            << result.out;
        for (const auto& name : c.listed) {
            EXPECT_NE(result.out.find("\r\n__________ " + name + "\r\n"), std::string::npos)
                << where << " lists " << name;
        }
        // The underscores and line ends tie the name to a row of its own; "sub" in the directory
        // line does not count as listed.
        for (const auto& name : c.not_listed) {
            EXPECT_EQ(result.out.find("\r\n__________ " + name + "\r\n"), std::string::npos)
                << where << " does not list " << name;
        }
    }
}

TEST_F(StartUp, ADirectoryTooLongToNameIsListedWhereTheBrowserStands) {
    // C:\WORK\ and five names of 60 characters: too long for the directory
    // text, as is its subdirectory.
    std::string deep = "/work";
    // Each turn adds 61 characters, so the path under the tree grows from 5 to 310.
    for (char c : {'a', 'b', 'c', 'd', 'e'}) {
        deep += "/" + std::string(60, c);
    }
    // Paths given to the tree are relative to it, so the leading "/" that browse needs is dropped
    // here.
    tree_.file(deep.substr(1) + "/mine.txt");
    tree_.file(deep.substr(1) + "/sub/inner.txt");
    struct unknown_case {
        std::string what;
        std::string directory; // where the browser starts
        std::vector<std::string> args;
        std::string input;
        std::vector<std::string> listed; // on the last page
        std::vector<std::string> not_listed;
    };
    // Directories are listed before files, so sub is on row 2 and the first empty line moves there
    // from row 1. "cd /" then runs through the interpreter and needs one more empty line for the
    // Return prompt; "." enters the directory without a prompt, so "/q" can follow at once.
    const std::vector<unknown_case> cases = {
        {"start", deep, {}, "/q\n", {"sub", "mine.txt"}, {}},
        {"start in a subdirectory", deep, {"sub"}, "/q\n", {"inner.txt"}, {"mine.txt"}},
        {"cd into a subdirectory", deep, {}, "\ncd /\n\n/q\n", {"inner.txt"}, {"mine.txt"}},
        {"dot into a subdirectory", deep, {}, "\n.\n/q\n", {"inner.txt"}, {"mine.txt"}},
        {"dot dot out", deep + "/sub", {}, "..\n/q\n", {"sub", "mine.txt"}, {"inner.txt"}},
    };
    for (const auto& c : cases) {
        auto result = browse(c.args, c.directory, c.input);
        EXPECT_EQ(result.exit_status, 0) << c.what;
        // Each listing starts with this text, and output from earlier pages is still in front of
        // it. Without the cut, mine.txt from the first page would break the cases that expect it
        // to be gone.
        const std::string last_page = result.out.substr(result.out.rfind("Reading directory..."));
        EXPECT_NE(last_page.find("\r\nDirectory: . option:  \r\n"), std::string::npos)
            << c.what << "\n"
            << last_page;
        for (const auto& name : c.listed) {
            EXPECT_NE(last_page.find("\r\n__________ " + name + "\r\n"), std::string::npos)
                << c.what << " lists " << name;
        }
        for (const auto& name : c.not_listed) {
            EXPECT_EQ(last_page.find("\r\n__________ " + name + "\r\n"), std::string::npos)
                << c.what << " does not list " << name;
        }
    }
}

TEST_F(StartUp, AHostDirectoryOnAnotherDriveIsEnteredOnThatDrive) {
    tree_.file("d/tools/hammer.txt");
    tree_.file("d/other.txt");
    // D: is mounted on a directory inside C:, so the same host directory could be named c:\d\tools
    // or d:\tools. The test expects the drive whose root lies closer to it.
    const std::string mounts = "C:\\=" + tree_.str() + ";D:\\=" + tree_.str() + "/d";
    // The relative form is resolved from the work directory, where the browser is started, and
    // leads to the same place as the absolute one.
    for (const std::string& argument : {tree_.str() + "/d/tools", std::string("../d/tools")}) {
        auto result =
            test::run_process(TOVIK_BINARY, {argument},
                              {.input = "/q\n",
                               .directory = tree_.str() + "/work",
                               .env = {{"DOS_MOUNTS", mounts}, {"COMSPEC", COMMAND_COM_BINARY}}});
        EXPECT_EQ(result.exit_status, 0) << argument;
        EXPECT_NE(result.out.find("\r\nDirectory: d:\\tools\\ option: \r\n"), std::string::npos)
            << argument << "\n"
            << result.out;
        EXPECT_NE(result.out.find("\r\n__________ hammer.txt\r\n"), std::string::npos) << argument;
    }
}

TEST_F(StartUp, AStartOutsideEveryDriveListsTheRootOfC) {
    // The host root lies above the tree and so on no mounted drive. browse would put the tree's
    // path in front of it, hence the direct call.
    auto result = test::run_process(
        TOVIK_BINARY, {},
        {.input = "/q\n",
         .directory = "/",
         .env = {{"DOS_MOUNTS", "C:\\=" + tree_.str()}, {"COMSPEC", COMMAND_COM_BINARY}}});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.out.find("Directory: c:\\ option: "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\r\n__________ work\r\n"), std::string::npos);
}

TEST_F(StartUp, WithoutComspecTheInterpreterBesideTheBrowserRuns) {
    auto result = test::run_process(TOVIK_BINARY, {},
                                    {.input = "/q\n",
                                     .directory = tree_.str() + "/work",
                                     .env = {{"DOS_MOUNTS", "C:\\=" + tree_.str()},
                                             {"COMSPEC", std::nullopt},
                                             {"PATH", "/usr/bin:/bin"}}});
    EXPECT_EQ(result.exit_status, 0);
    // A row can appear only if an interpreter ran to make the listing; when none can be started,
    // the browser ends with an error instead.
    EXPECT_NE(result.out.find("\r\n__________ readme.txt\r\n"), std::string::npos) << result.out;
}

TEST_F(StartUp, HelpVersionAndUnwritableArgumentsAnswerWithoutTheScreen) {
    struct answer_case {
        std::vector<std::string> args;
        int status;
        std::string out; // the start of standard output
        std::string err;
    };
    const std::vector<answer_case> cases = {
        {{"--help"}, 0, "Usage: tovik [directory] [option]\n", ""},
        {{"-h", "ignored"}, 0, "Usage: tovik [directory] [option]\n", ""},
        // As every DOS program answers it.
        {{"/?"}, 0, "Usage: tovik [directory] [option]\n", ""},
        {{"--version"}, 0, "tovik 1.0\n", ""},
        // Code page 437 cannot hold it and no such directory exists: turned
        // into "?" it would be a wildcard.
        {{"zdjęcia-none"},
         2,
         "",
         // Broken at a blank to stay within 79 columns.
         "tovik: zdjęcia-none: cannot be written in code page 437, the DOS character\n"
         "  set, and names no directory on a DOS drive\n"},
        {{".", "日*.txt"},
         2,
         "",
         "tovik: 日*.txt: cannot be written in code page 437, the DOS character set\n"},
    };
    for (const auto& c : cases) {
        auto result = browse(c.args, "/work");
        const std::string where = ::testing::PrintToString(c.args);
        EXPECT_EQ(result.exit_status, c.status) << where;
        EXPECT_TRUE(result.out.starts_with(c.out)) << where << "\n" << result.out;
        EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << where;
        EXPECT_EQ(result.err, c.err) << where;
    }
    const std::string usage = browse({"--help"}, "/work").out;
    EXPECT_NE(usage.find("./--help"), std::string::npos);
    // And how to leave, which nothing on the page says.
    EXPECT_NE(usage.find("Leave with /q and Return, or with Ctrl-C."), std::string::npos) << usage;
}

TEST_F(StartUp, ARelativeComspecIsTakenFromWhereTheBrowserStartedNeverFromTheBrowsedDirectory) {
    std::filesystem::create_directories(tree_.path("start/bin"));
    // The real interpreter, reachable by the relative path only from the start directory.
    std::filesystem::create_symlink(COMMAND_COM_BINARY, tree_.path("start/bin/command.com"));
    // Planted in the directory being browsed, and in the directory entered.
    const std::string planted = "#!/bin/sh\ntouch '" + tree_.str() + "/planted'\n";
    for (const char* where : {"work/bin/command.com", "work/sub/bin/command.com"}) {
        // The scripts must be executable, or their not running would prove nothing. Creating them
        // also makes the bin directory that the typed lines enter; it sorts ahead of inner.txt and
        // so lands on row 2.
        std::filesystem::permissions(tree_.file(where, planted), std::filesystem::perms(0755));
    }
    // Host slashes, DOS backslashes and a drive without a root: from c:\start all three lead to
    // start/bin/command.com.
    for (const char* comspec : {"bin/command.com", "bin\\command.com", "C:bin\\command.com"}) {
        // Return to row 2 (bin), "cd /" into it, Return at the prompt.
        auto result = test::run_process(
            TOVIK_BINARY, {"c:\\work\\sub"},
            {.input = "\ncd /\n\n/q\n",
             .directory = tree_.str() + "/start",
             .env = {{"DOS_MOUNTS", "C:\\=" + tree_.str()}, {"COMSPEC", comspec}}});
        EXPECT_EQ(result.exit_status, 0) << comspec;
        EXPECT_NE(result.out.find("Directory: c:\\work\\sub\\bin\\ option: "), std::string::npos)
            << comspec << "\n"
            << result.out;
        // A planted script that runs creates this file in the tree's root, whichever directory it
        // was started from.
        EXPECT_FALSE(tree_.exists("planted")) << comspec;
        EXPECT_EQ(result.err, "") << comspec;
    }
}

TEST_F(StartUp, AnInterpreterThatCannotStartIsNamedOnceOnTheErrorOutput) {
    // What an earlier browser left on this C:\Swap is no listing of this
    // one: it is never shown, nor the directory it captured.
    tree_.file("swap/Tovik.Tmp", "stale.txt\r\n");
    tree_.file("swap/CD.Tmp", "C:\\PLAY\r\n");
    const std::string missing = tree_.str() + "/x/command.com";
    auto result = test::run_process(TOVIK_BINARY, {"sub"},
                                    {.input = "/q\n",
                                     .directory = tree_.str() + "/work",
                                     .env = {{"DOS_MOUNTS", "C:\\=" + tree_.str()},
                                             {"COMSPEC", missing},
                                             {"PATH", "/usr/bin:/bin"}}});
    // CD, the capture and the listing all fail to start; the user is told
    // once why, and the browser goes on to the missing listing's error.
    // In lines of 79 columns, each after the first behind two blanks.
    std::string err = test::unwrapped_message(result.err);
    EXPECT_EQ(err, "tovik: cannot run " + missing + ": No such file or directory\n");
    EXPECT_EQ(result.exit_status, 232);
    EXPECT_NE(result.out.find("Error opening C:\\Swap\\Tovik.Tmp"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("cannot run"), std::string::npos);
    EXPECT_EQ(result.out.find("stale.txt"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("play"), std::string::npos) << result.out;
}

} // namespace
} // namespace tovik
