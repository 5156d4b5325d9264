// Host programs run from a DOS command line: found along PATH, then in the
// current directory, or by DOS path, with DOS extensions; their DOS path
// words turned into host paths; their status passed on.
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "interpreter_fixture.h"

namespace tovik::test {
namespace {

// Puts small shell scripts into the tree of a test machine, runs command.com on one line after
// another and compares what comes out with exact text. The constructor fills the tree and points
// PATH at its bin directory before a test body runs. Each run starts a new interpreter that gets
// env as it stands then, so a test can still change PATH or add programs first. The tree outlives
// the runs of a test, so a file that one line writes can be read afterwards.
class ExternalCommands : public interpreter_test {
  protected:
    ExternalCommands() {
        // Brackets and a line for each argument make the word boundaries visible: a quoted pair of
        // words shows as one line, [two words].
        program("bin/showargs", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done");
        program("bin/hello.com", "echo hello");
        program("bin/fails", "exit 7");
        tree.file("work/Readme.TXT", "read me\n");
        tree.file("work/long name.txt", "long");
        env["PATH"] = tree.str() + "/bin:/usr/bin:/bin";
    }

    void program(const std::string& name, const std::string& body) {
        chmod(tree.file(name, "#!/bin/sh\n" + body + "\n").c_str(), 0755);
    }
};

TEST_F(ExternalCommands, GetDosPathsAsHostPathsAndOtherWordsAsTyped) {
    const std::string root = tree.str();
    struct argument_case {
        std::string words;
        std::string shown;
    };
    // A path that exists takes its stored spelling, and a last name that does not exist is kept as
    // typed: C:\WORK\new.txt becomes work/new.txt under the root. A bare name changes only if it
    // is found. With no such drive or directory the word passes unchanged, backslashes included.
    const std::vector<argument_case> cases = {
        {"c:\\work\\readme.txt", "[" + root + "/work/Readme.TXT]\n"},
        {"C:\\WORK\\new.txt", "[" + root + "/work/new.txt]\n"},
        {"..\\work", "[" + root + "/work]\n"},
        {"c:", "[" + root + "/work]\n"},
        {"readme.txt", "[Readme.TXT]\n"},
        {"longna~1.txt", "[long name.txt]\n"},
        {"nosuch -x /y", "[nosuch]\n[-x]\n[/y]\n"},
        {"\"two words\"", "[two words]\n"},
        {"q:\\x", "[q:\\x]\n"},
        {"c:\\nosuch\\x", "[c:\\nosuch\\x]\n"},
    };
    for (const auto& c : cases) {
        process_result r = run_line("showargs " + c.words);
        EXPECT_EQ(r.out, c.shown) << c.words;
        EXPECT_EQ(r.exit_status, 0) << c.words;
    }
    // showargs only prints its words; ls and stat fail on a missing file, so these two lines prove
    // that the path leads to the real one.
    EXPECT_EQ(run_line("ls c:\\work\\readme.txt").out, root + "/work/Readme.TXT\n");
    EXPECT_EQ(run_line("stat -c %n c:\\work\\longna~1.txt").out, root + "/work/long name.txt\n");
}

TEST_F(ExternalCommands, AreFoundAlongPathOrByTheirDosPath) {
    struct found {
        std::string line;
        std::string out;
    };
    // In the last row the slash ends the program's name, so showargs runs with /x as its argument.
    for (const auto& f : std::vector<found>{{"hello", "hello\n"},
                                            {"HELLO", "hello\n"},
                                            {"hello.com", "hello\n"},
                                            {"c:\\bin\\hello", "hello\n"},
                                            {"C:\\BIN\\SHOWARGS a", "[a]\n"},
                                            {"\"c:\\bin\\showargs\" b", "[b]\n"},
                                            {"showargs/x", "[/x]\n"}}) {
        process_result r = run_line(f.line);
        EXPECT_EQ(r.out, f.out) << f.line;
        EXPECT_EQ(r.err, "") << f.line;
    }
}

TEST_F(ExternalCommands, AreSearchedInternalThenPathThenTheCurrentDirectory) {
    // "." and empty entries of PATH do not bring the current directory
    // forward: it is searched last.
    env["PATH"] = ".::" + tree.str() + "/bin:/usr/bin:/bin";
    program("bin/echo", "echo host echo");
    program("bin/Mixed", "echo mixed");
    program("bin/order", "echo bare");
    program("bin/ORDER.EXE", "echo exe");
    tree.file("bin/order.bat", "@echo bat\n");
    program("bin/bat.", "echo never");
    tree.file("bin/twice.bat", "@echo batch on path\n");
    program("bin/noexec.com", "echo com");
    chmod(tree.path("bin/noexec.com").c_str(), 0644);
    program("bin/noexec", "echo bare when the com may not run");
    program("work/hello.exe", "echo hello here");
    tree.file("work/twice.bat", "@echo batch here\n");
    program("work/Local", "echo local");
    struct search {
        std::string line;
        std::string out;
    };
    const std::vector<search> cases = {
        {"echo x", "x\r\n"},  // internal before PATH
        {"hello", "hello\n"}, // PATH before the current directory
        {"twice", "batch on path\r\n"},
        // A batch of the current directory named like a program on PATH
        // runs by its extension or its path.
        {"hello.exe", "hello here\n"},
        {".\\hello", "hello here\n"},
        {".\\twice", "batch here\r\n"},
        {"local", "local\n"}, // then the current directory
        {"LOCAL", "local\n"},
        {"c:\\work\\local", "local\n"},
        {"mixed", "mixed\n"}, // case does not matter
        {"order", "exe\n"},   // .COM, .EXE, .BAT, then bare
        {"order.bat", "bat\r\n"},
        {"noexec", "bare when the com may not run\n"},
        {"c:\\bin\\order", "exe\n"},
    };
    for (const auto& c : cases) {
        process_result r = run_line(c.line);
        EXPECT_EQ(r.out, c.out) << c.line;
        EXPECT_EQ(r.err, "") << c.line;
    }
    for (const std::string line : {"nosuch", "c:\\work\\readme.txt", "c:\\bin\\nosuch"}) {
        process_result r = run_line(line);
        EXPECT_EQ(r.out, "") << line;
        EXPECT_EQ(r.err, "Bad command or file name\r\n") << line;
        EXPECT_EQ(r.exit_status, 1) << line;
    }
}

// With C:\Swap mounted apart, as the browser sets it up, the names of a
// PATH directory read once are kept there for the interpreters that follow:
// a program added or removed there must still be found as without them, and
// a damaged record must not be believed.
TEST_F(ExternalCommands, AreFoundAsTheDirectoryNowHoldsThemWhateverWasKeptOfIt) {
    mounts = "C:\\=" + tree.str() + ";C:\\SWAP=" + tree.path("swap").string();
    env["PATH"] = tree.str() + "/tools:/usr/bin:/bin";
    program("tools/order", "echo bare");
    // Only the names of a directory that has not changed for a while are kept.
    auto make_old = [&] {
        const timespec old[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, tree.path("tools").c_str(), old, 0), 0);
    };
    auto records = [&] {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(tree.path("swap"))) {
            if (entry.path().filename().string().rfind("path-", 0) == 0) {
                found.push_back(entry.path());
            }
        }
        return found;
    };
    make_old();
    EXPECT_EQ(run_line("order").out, "bare\n");
    ASSERT_EQ(records().size(), 1U);
    EXPECT_EQ(run_line("order").out, "bare\n");

    program("tools/ORDER.EXE", "echo exe");
    EXPECT_EQ(run_line("order").out, "exe\n");
    make_old();
    EXPECT_EQ(run_line("order").out, "exe\n");
    std::filesystem::remove(tree.path("tools/ORDER.EXE"));
    EXPECT_EQ(run_line("order").out, "bare\n");

    // Records cut short or overwritten are read past; the directory is
    // read again.
    make_old();
    EXPECT_EQ(run_line("order").out, "bare\n");
    program("tools/ORDER.COM", "echo com");
    make_old();
    for (const auto& record : records()) {
        std::filesystem::resize_file(record, std::filesystem::file_size(record) / 2);
    }
    EXPECT_EQ(run_line("order").out, "com\n");
    for (const auto& record : records()) {
        std::ofstream(record, std::ios::binary | std::ios::trunc) << std::string(300, '\xff');
    }
    EXPECT_EQ(run_line("order").out, "com\n");
}

TEST_F(ExternalCommands, PassOnTheirStatusAndUseRedirectionsAndPipes) {
    EXPECT_EQ(run_line("fails").exit_status, 7);
    // EXIT without a number ends the prompt with 0, although the program before it returned 7.
    EXPECT_EQ(run_prompt("fails\nexit\n").exit_status, 0);
    process_result r = run_line("showargs one two | more");
    EXPECT_EQ(r.out, "[one]\n[two]\n");
    r = run_line("showargs x >c:\\swap\\args.txt");
    EXPECT_EQ(tree.read("swap/args.txt"), "[x]\n");
    r = run_line("cat <readme.txt");
    EXPECT_EQ(r.out, "read me\n");
    r = run_line("command /c echo nested \"and quoted\"");
    EXPECT_EQ(r.out, "nested \"and quoted\"\r\n");
}

// Inside DOS, COMSPEC is a DOS path to command.com, and the interpreter
// runs itself by it; the host path the browser put there stays for the
// programs started from here.
TEST_F(ExternalCommands, ComspecIsADosPathThatRunsTheInterpreter) {
    std::filesystem::create_directories(tree.path("dos"));
    std::filesystem::create_symlink(COMMAND_COM_BINARY, tree.path("dos/command.com"));
    tree.file("work/c.bat", "@echo off\necho %COMSPEC%\n%COMSPEC% /C echo one  two\n"
                            "printenv COMSPEC\n");
    struct setting {
        std::optional<std::string> comspec;
        std::string shown;
        std::string host; // what a program sees
    };
    const std::vector<setting> cases = {
        {tree.str() + "/dos/command.com", "C:\\dos\\command.com",
         tree.str() + "/dos/command.com\n"},
        // Outside every drive, or not set: the name DOS gives it.
        {COMMAND_COM_BINARY, "C:\\COMMAND.COM", std::string(COMMAND_COM_BINARY) + "\n"},
        {std::nullopt, "C:\\COMMAND.COM", ""},
        {"C:\\DOS\\COMMAND.COM", "C:\\DOS\\COMMAND.COM", "C:\\DOS\\COMMAND.COM\n"},
    };
    for (const auto& c : cases) {
        env["COMSPEC"] = c.comspec;
        process_result r = run_line("c");
        EXPECT_EQ(r.out, c.shown + "\r\none  two\r\n" + c.host) << c.shown;
        EXPECT_EQ(r.err, "") << c.shown;
        r = run_line("set");
        EXPECT_TRUE(contains(r.out, "\nCOMSPEC=" + c.shown + "\r\n") ||
                    r.out.rfind("COMSPEC=" + c.shown + "\r\n", 0) == 0)
            << r.out;
    }
    // Another program named by COMSPEC is no interpreter of this one's.
    env["COMSPEC"] = "/bin/true";
    EXPECT_EQ(run_line("c").err, "Bad command or file name\r\n");
}

} // namespace
} // namespace tovik::test
