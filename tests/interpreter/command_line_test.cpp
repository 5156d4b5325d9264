// The command line: names touching their switches, redirections, pipes,
// quotes, the prompt, CD and drives, the small internal commands, and the
// hand-back of the current directory to the program that started us.
#include <climits>
#include <cstdlib>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/child.h"
#include "interpreter_fixture.h"

namespace tovik::test {
namespace {

// Runs the interpreter as a separate process and compares its output, error text, exit status and
// the files it leaves behind. A test sets fixture state such as the start directory or the mounts
// first, then passes one command through run_line or several typed lines through run_prompt, whose
// output also holds the prompts and the echoed input. Each fixture begins with a small tree under
// work, and unless a test sets another start directory the commands run there. The handing-back
// test is different: it starts the interpreter as its own child and watches its own current
// directory.
class CommandLine : public interpreter_test {
  protected:
    // The readme's lines end in a bare line feed, while the interpreter's own messages end in CR
    // LF. Expected texts can therefore tell bytes passed through from a file from text a command
    // wrote.
    CommandLine() {
        tree.dir("work/Sub/deep");
        tree.file("work/readme.txt", "line one\nline two\n");
    }

    // The directory CD prints after `lines` ran at the prompt.
    std::string directory_after(const std::string& lines) {
        // Emptying the file first keeps an earlier result from being read as this one. It also
        // fixes the host's lower-case spelling, which the redirection to CD.Tmp must find again
        // whatever its case.
        tree.file("swap/cd.tmp", "");
        // No blank stands before the ">", so this also exercises a command name touching its
        // redirection. The leading line break ends the last line under test.
        run_prompt(lines + "\nCD>C:\\Swap\\CD.Tmp\n");
        return tree.read("swap/cd.tmp");
    }
};

// The empty start is the root of the tree, the one place where the printed path keeps its closing
// backslash. Every place is asked three ways: to the output, through a redirection, and with
// blanks after the name.
TEST_F(CommandLine, CdPrintsTheCurrentDirectoryInTheHostsSpelling) {
    struct place {
        std::string start;
        std::string printed;
    };
    for (const auto& p : std::vector<place>{{"", "C:\\\r\n"},
                                            {"work", "C:\\work\r\n"},
                                            {"work/Sub/deep", "C:\\work\\Sub\\deep\r\n"}}) {
        // The fixture keeps this value, so it holds for all the runs of this round.
        start = p.start;
        EXPECT_EQ(run_line("CD").out, p.printed);
        ASSERT_EQ(run_line("CD>C:\\Swap\\CD.Tmp").exit_status, 0);
        EXPECT_EQ(tree.read("swap/CD.Tmp"), p.printed);
        // The browser's "CD" with blanks after it is the same command.
        EXPECT_EQ(run_line("CD  ").out, p.printed);
    }
}

// Each row runs in a new process from work, so no move carries over to the next row. A failed CD
// leaves the directory alone, which is why the last two rows still print C:\work.
TEST_F(CommandLine, CdMovesAsTyped) {
    struct move {
        std::string line;
        std::string printed;
    };
    // In the row with two commands the first goes to Sub; the second climbs to work, descends to
    // Sub\deep and steps back, ending in Sub. Names typed in lower or upper case come back in the
    // host's spelling.
    const std::vector<move> moves = {
        {"cd sub", "C:\\work\\Sub\r\n"},
        {"CD SUB\\DEEP", "C:\\work\\Sub\\deep\r\n"},
        {"chdir c:\\work\\sub", "C:\\work\\Sub\r\n"},
        {"cd \"sub\"", "C:\\work\\Sub\r\n"},
        {"CD..", "C:\\\r\n"},
        {"CD\\", "C:\\\r\n"},
        {"cd\\work\\sub\\deep", "C:\\work\\Sub\\deep\r\n"},
        {"cd sub\ncd ..\\sub\\deep\\..", "C:\\work\\Sub\r\n"},
        {"cd nosuch", "C:\\work\r\n"},
        {"cd readme.txt", "C:\\work\r\n"},
    };
    for (const auto& m : moves) {
        EXPECT_EQ(directory_after(m.line), m.printed) << m.line;
    }
    // The loop sees only the directory after a failed CD, so the message and the status are
    // checked here.
    process_result r = run_line("cd nosuch");
    EXPECT_EQ(r.err, "Invalid directory\r\n");
    EXPECT_EQ(r.exit_status, 1);
}

// CD with another drive's path sets that drive's directory without leaving the present drive. Only
// "d:" moves there, and "c:" then finds C still at work.
TEST_F(CommandLine, KeepsACurrentDirectoryForEachDrive) {
    tree.dir("d/tools");
    // Drive D is a directory inside C's tree, but its paths are counted from its own root: d/tools
    // on the host is D:\tools.
    mounts = "C:\\=" + tree.str() + ";D:\\=" + tree.path("d").string();
    process_result r = run_prompt("cd d:\\tools\ncd\ncd d:\nd:\ncd\nc:\ncd\nq:\n");
    auto lines = lines_of(r.out);
    EXPECT_TRUE(contains(r.out, "C:\\work>cd\r\nC:\\work\r\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "C:\\work>cd d:\r\nD:\\tools\r\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "D:\\tools>cd\r\nD:\\tools\r\n")) << r.out;
    // The blank line and next prompt are part of the text sought, so this matches the CD typed
    // after "c:" and not the earlier one, which is followed by "cd d:".
    EXPECT_TRUE(contains(r.out, "C:\\work>cd\r\nC:\\work\r\n\r\nC:\\work>q:")) << r.out;
    EXPECT_EQ(r.err, "Invalid drive specification\r\n");
}

// ECHO keeps a blank typed before the ">", so "hello > file" writes "hello" with a blank after it.
// That row reuses out.txt and still gets one line, because ">" replaces the content while ">>"
// adds to it. Of two output redirections on a line, the last receives the text.
TEST_F(CommandLine, RedirectsOutputAndInput) {
    struct redirected {
        std::string line;
        std::string file;
        std::string content;
    };
    const std::vector<redirected> cases = {
        {"echo hello>c:\\swap\\out.txt", "swap/out.txt", "hello\r\n"},
        {"echo hello > c:\\swap\\out.txt", "swap/out.txt", "hello \r\n"},
        {"echo one>c:\\swap\\two.txt\necho two>>c:\\swap\\two.txt", "swap/two.txt",
         "one\r\ntwo\r\n"},
        {"more<readme.txt >c:\\swap\\copy.txt", "swap/copy.txt", "line one\nline two\n"},
        {"type readme.txt | more > \"c:\\swap\\piped.txt\"", "swap/piped.txt",
         "line one\nline two\n"},
        {"dir /b /l /ogn | more | more >c:\\swap\\twice.txt", "swap/twice.txt",
         "sub\r\nreadme.txt\r\n"},
        {"echo x>c:\\swap\\first.txt>c:\\swap\\last.txt", "swap/last.txt", "x\r\n"},
        {"ver >nul", "swap/none", ""},
    };
    for (const auto& c : cases) {
        // One row holds two commands, so the rows go in as typed input and not as a single line
        // after /C.
        process_result r = run_prompt(c.line + "\n");
        EXPECT_EQ(r.err, "") << c.line;
        EXPECT_EQ(tree.read(c.file), c.content) << c.line;
    }
}

// MD leaves a visible trace, so a missing work/made shows that the command never ran. Redirections
// are opened before any command of the line starts, even when the bad one belongs to the last
// command of a pipe.
TEST_F(CommandLine, ARedirectionIntoAMissingDirectoryRunsNothing) {
    struct refused {
        std::string line;
        std::string error;
    };
    const std::vector<refused> cases = {
        {"md made >c:\\nosuch\\out.txt", "Path not found\r\n"},
        {"md made >>c:\\nosuch\\out.txt", "Path not found\r\n"},
        {"md made | dir >c:\\nosuch\\out.txt", "Path not found\r\n"},
        {"md made >q:\\out.txt", "Invalid drive specification\r\n"},
        {"md made <c:\\nosuch.txt", "File not found\r\n"},
        {"md made >", "Syntax error\r\n"},
        {"md made |", "Syntax error\r\n"},
    };
    for (const auto& c : cases) {
        process_result r = run_line(c.line);
        EXPECT_EQ(r.err, c.error) << c.line;
        EXPECT_NE(r.exit_status, 0) << c.line;
        EXPECT_FALSE(tree.exists("work/made")) << c.line;
        // The refused redirection must not create the missing directory on its way either.
        EXPECT_FALSE(tree.exists("nosuch")) << c.line;
    }
}

// Quotes keep the "|" in ECHO's text from starting a pipe, and they are printed too. REM swallows
// the rest of its line, pipe and redirection included, and an empty or blank line succeeds with no
// output.
TEST_F(CommandLine, RunsTheSmallInternalCommands) {
    struct output {
        std::string line;
        std::string out;
    };
    const std::vector<output> cases = {
        {"echo hello  world", "hello  world\r\n"},
        {"ECHO.", "\r\n"},
        {"echo", "ECHO is on\r\n"},
        {"echo \"a | b\"", "\"a | b\"\r\n"},
        {"ver", "\r\ntovik DOS Version 1.0\r\n"},
        {"VER /R", "\r\ntovik DOS Version 1.0\r\nRevision A\r\nDOS is in low memory\r\n"},
        {"cls", "\x1b[H\x1b[J"},
        {"rem nothing | at all > c:\\swap\\rem.txt", ""},
        {"", ""},
        {"   ", ""},
        {"set TOVIK_TEST_VALUE=a b", ""},
    };
    for (const auto& c : cases) {
        process_result r = run_line(c.line);
        EXPECT_EQ(r.out, c.out) << c.line;
        EXPECT_EQ(r.exit_status, 0) << c.line;
    }
    // REM's ">" opened nothing, since the redirection was part of the remark.
    EXPECT_FALSE(tree.exists("swap/rem.txt"));
}

// SET stores the name in upper case and the value as typed. PRINTENV then sees the variable in its
// environment, and its bare line feed shows that a host program wrote that line.
TEST_F(CommandLine, SetKeepsVariablesForLaterCommandsAndPrograms) {
    process_result r = run_prompt("set Tovik_Colour=dark blue\nset\nprintenv "
                                  "TOVIK_COLOUR\nset tovik_colour=\nset\n");
    // The first and last places agree when the text occurs once, but also when it is absent, so
    // the next check asks for its presence.
    EXPECT_EQ(r.out.find("TOVIK_COLOUR=dark blue\r\n"), r.out.rfind("TOVIK_COLOUR=dark blue\r\n"))
        << "listed once, then removed\n"
        << r.out;
    EXPECT_TRUE(contains(r.out, "\nTOVIK_COLOUR=dark blue\r\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\ndark blue\n")) << r.out;
    EXPECT_EQ(r.err, "");
    // A name without "=" is no command of DOS 6.22's SET.
    for (const std::string line : {"set tovik_c", "set PATH", "set =x"}) {
        r = run_line(line);
        EXPECT_EQ(r.out, "") << line;
        EXPECT_EQ(r.err, "Syntax error\r\n") << line;
    }
}

// A file that exists but is no program gets the same answer as a name that does not exist, with or
// without its full path. A quoted name with a blank in it is taken as one name.
TEST_F(CommandLine, ReportsAnUnknownCommand) {
    for (const std::string line : {"frobnicate", "frobnicate /x > c:\\swap\\f.txt", "readme.txt",
                                   "c:\\work\\readme.txt", "\"no such\" x"}) {
        process_result r = run_line(line);
        EXPECT_EQ(r.err, "Bad command or file name\r\n") << line;
        EXPECT_EQ(r.exit_status, 1) << line;
    }
    // The message goes to the error stream, so none of it lands in the file named by the
    // redirection.
    EXPECT_EQ(tree.read("swap/f.txt"), "");
    // The name ends at the slash although no blank separates them, so TYPE is found and refuses
    // the switch itself.
    process_result r = run_line("type/x?");
    EXPECT_EQ(r.err, "Invalid switch - /x?\r\n");
    EXPECT_EQ(r.exit_status, 1);
}

// "/-X" turns a switch off only for the letters a command takes so; any
// other is refused as an unknown switch, before the command does anything.
TEST_F(CommandLine, ASwitchTurnedOffIsKnownOnlyForTheLettersTheCommandTakesSo) {
    struct turned_off {
        std::string line;
        std::string err; // empty: the line runs
    };
    for (const auto& c : std::vector<turned_off>{
             {"dir /-x /b", "Invalid switch - /-x\r\n"},
             {"dir /- /b", "Invalid switch - /-\r\n"},
             {"copy /-a readme.txt c:\\swap\\a.txt", "Invalid switch - /-a\r\n"},
             {"move /-x readme.txt c:\\swap\\m.txt", "Invalid switch - /-x\r\n"},
             {"xcopy /-s readme.txt c:\\swap\\", "Invalid switch - /-s\r\n"},
             {"find /-v \"line\" readme.txt", "Invalid switch - /-v\r\n"},
             {"dir /-p /-W /b", ""},
             {"copy /-Y readme.txt c:\\swap\\y.txt", ""},
         }) {
        process_result r = run_line(c.line);
        EXPECT_EQ(r.err, c.err) << c.line;
        // The status must be nonzero exactly when the row expects a message.
        EXPECT_EQ(r.exit_status != 0, !c.err.empty()) << c.line;
    }
    EXPECT_EQ(run_line("dir /-p /b").out, "readme.txt\r\nSub\r\n");
    // MOVE was refused before it touched its source, so the file is still there with its content.
    EXPECT_EQ(tree.read("work/readme.txt"), "line one\nline two\n");
    // These are the files that the refused COPY, MOVE and XCOPY would have made.
    for (const char* made : {"swap/a.txt", "swap/m.txt", "swap/readme.txt"}) {
        EXPECT_FALSE(tree.exists(made)) << made;
    }
    EXPECT_EQ(tree.read("swap/y.txt"), "line one\nline two\n");
}

TEST_F(CommandLine, PromptsWithTheDirectoryUntilExitOrTheEndOfInput) {
    // The line after EXIT is neither run nor echoed, so the output stops at the EXIT line.
    process_result r = run_prompt("cd sub\nexit\necho never\n");
    // A blank line before each prompt that follows a command, as DOS writes
    // it; none after an empty line or CLS.
    EXPECT_EQ(r.out, "C:\\work>cd sub\r\n\r\nC:\\work\\Sub>exit\r\n");
    EXPECT_EQ(r.exit_status, 0);

    // The last line has no line break and still runs. The end of input then closes the open prompt
    // with a line break.
    r = run_prompt("echo last");
    EXPECT_EQ(r.out, "C:\\work>echo last\r\nlast\r\n\r\nC:\\work>\r\n");
    r = run_prompt("\n  \ncls\nver\n");
    EXPECT_EQ(r.out, "C:\\work>\r\nC:\\work>  \r\nC:\\work>cls\r\n\x1b[H\x1b[JC:\\work>ver\r\n"
                     "\r\ntovik DOS Version 1.0\r\n\r\nC:\\work>\r\n");

    // After ECHO OFF neither the prompt nor the typed line is written, and the blank line between
    // commands goes as well.
    r = run_prompt("echo off\necho shown\necho\n");
    EXPECT_EQ(r.out, "C:\\work>echo off\r\nshown\r\nECHO is off\r\n");

    EXPECT_EQ(run_prompt("exit 3\n").exit_status, 3);
    EXPECT_EQ(run_line("exit 5").exit_status, 5);
}

// Separate arguments are joined by one blank each, and the command may touch the /C.
TEST_F(CommandLine, JoinsTheWordsAfterSlashC) {
    process_result r = run_process(COMMAND_COM_BINARY, {"/C", "echo", "a", "b"}, options());
    EXPECT_EQ(r.out, "a b\r\n");
    r = run_process(COMMAND_COM_BINARY, {"/cecho", "glued"}, options());
    EXPECT_EQ(r.out, "glued\r\n");
    r = run_process(COMMAND_COM_BINARY, {"/c", "echo caf\xC3\xA9 >c:\\swap\\e.txt"}, options());
    EXPECT_EQ(tree.read("swap/e.txt"), "caf\x82 \r\n") << "typed text is code page 437 inside";
}

// A character code page 437 lacks, or a byte that is no UTF-8, would reach
// DOS as "?", a wildcard naming other files: such a line is refused, given
// after /C or as a line of input, and nothing is touched.
TEST_F(CommandLine, ALineCodePage437CannotHoldIsRefusedNotRunAsAWildcard) {
    const std::string refused = "Line cannot be written in code page 437, the DOS character set";
    // As wildcards these lines would be "del ?.txt", which names a.txt and b.txt, and "del
    // raw?.txt", which names rawq.txt and rawz.txt.
    const struct {
        const char* name;
        std::string line;
    } cases[] = {
        {"a character outside code page 437", "del \xE6\x97\xA5.txt"},
        {"a byte that is no UTF-8", "del raw\xFF.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"a.txt", "b.txt", "rawq.txt", "rawz.txt"}) {
            // The four files are written anew for each case, so a loss in one case cannot carry
            // over into the next.
            tree.file(std::string("work/") + name, "kept");
        }
        process_result r = run_line(c.line);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_NE(r.err.find(refused), std::string::npos) << r.err;
        // At the prompt a refused line does not end the session, so the following ECHO must still
        // print.
        r = run_prompt(c.line + "\necho next\n");
        EXPECT_NE(r.err.find(refused), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("next\r\n"), std::string::npos) << "the next line still runs";
        for (const char* name : {"a.txt", "b.txt", "rawq.txt", "rawz.txt"}) {
            EXPECT_TRUE(tree.exists(std::string("work/") + name)) << name;
        }
    }
}

// The inner interpreter is a process of its own, yet the outer one continues where it stopped.
// This holds when it ends through EXIT and when it ends after its one /C command.
TEST_F(CommandLine, ANestedCommandHandsItsDirectoryBack) {
    process_result r = run_prompt("command\ncd sub\nexit\ncd\n");
    EXPECT_TRUE(contains(r.out, "C:\\work\\Sub>cd\r\nC:\\work\\Sub\r\n")) << r.out;
    r = run_prompt("COMMAND /C cd sub\\deep\ncd\n");
    EXPECT_TRUE(contains(r.out, "\r\nC:\\work\\Sub\\deep\r\n")) << r.out;
}

// The program that starts the interpreter follows its CD, as on DOS, where
// the current directory belongs to the whole machine.
TEST_F(CommandLine, HandsTheFinalDirectoryBackToItsStarter) {
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    const char* old_mounts = std::getenv("DOS_MOUNTS");
    // The text is copied because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    std::string kept_mounts = old_mounts != nullptr ? old_mounts : "";
    setenv("DOS_MOUNTS", ("C:\\=" + tree.str()).c_str(), 1);
    unsetenv("TOVIK_DOS_DRIVES");

    struct handed_back {
        std::string line;
        std::string directory;
    };
    // CD in a pipe still moves the starter, even if the last command is unknown. With a refused
    // redirection CD never runs, so the starter stays in work.
    const std::vector<handed_back> cases = {
        {"cd sub\\deep", "work/Sub/deep"},
        {"cd nosuch", "work"},
        {"cd sub | frobnicate", "work/Sub"},
        {"cd sub>c:\\nosuch\\x", "work"},
        {"exit 2", "work"},
    };
    for (const auto& c : cases) {
        // The previous case may have moved this very process, so each one goes back to work first.
        ASSERT_EQ(chdir(tree.path("work").c_str()), 0);
        host::child_result result = host::run_child(COMMAND_COM_BINARY, {"/c", c.line});
        EXPECT_TRUE(result.started);
        char now[PATH_MAX];
        ASSERT_NE(getcwd(now, sizeof now), nullptr);
        // getcwd gives a path with links resolved, so the expected path is made canonical before
        // the two are compared.
        EXPECT_EQ(std::filesystem::path(now), std::filesystem::canonical(tree.path(c.directory)))
            << c.line;
    }

    ASSERT_EQ(chdir(saved), 0);
    // A variable that was unset must be removed again, as setting it to an empty text would not
    // restore that state.
    if (old_mounts != nullptr) {
        setenv("DOS_MOUNTS", kept_mounts.c_str(), 1);
    } else {
        unsetenv("DOS_MOUNTS");
    }
}

// Bounded by design: a batch file that doubles its line at each step, by
// chaining to itself or through a variable, runs to its end with lines cut
// at 8,191 characters, and SET refuses to grow the environment past 32 KiB.
TEST_F(CommandLine, ABatchThatDoublesItsLinesStaysWithinTheBounds) {
    // N counts the runs by one x each while the parameter doubles: 2, 4, 8 and so on. The 4,096
    // characters of the twelfth run would make a line of 5 + 8,192, so it is cut to 8,191 and the
    // parameter keeps 8,186.
    tree.file("work/grow.bat", "@echo off\r\n"
                               "set N=%N%x\r\n"
                               "if \"%N%\"==\"xxxxxxxxxxxxxxxx\" goto end\r\n"
                               "grow %1%1\r\n"
                               ":end\r\n"
                               "echo %1\r\n");
    // A grows to 1, 3, 7 and so on, one less than a power of two, until the thirteenth pass would
    // give 8,191 and the line is cut. A with four copies would need 40,925 characters, more than
    // 32,768, so SET must refuse. Clearing B to E leaves room for F.
    tree.file("work/double.bat", "@echo off\r\n"
                                 ":again\r\n"
                                 "set A=%A%%A%x\r\n"
                                 "set N=%N%x\r\n"
                                 "if not \"%N%\"==\"xxxxxxxxxxxxxxxxxxxx\" goto again\r\n"
                                 "echo %A%\r\n"
                                 "set B=%A%\r\n"
                                 "set C=%A%\r\n"
                                 "set D=%A%\r\n"
                                 "set E=%A%\r\n"
                                 "set B=\r\n"
                                 "set C=\r\n"
                                 "set D=\r\n"
                                 "set E=\r\n"
                                 "set F=%A%\r\n"
                                 "echo F is %F%\r\n");
    auto grown = run_line("grow ab");
    EXPECT_EQ(grown.exit_status, 0) << grown.err;
    auto lines = lines_of(grown.out);
    ASSERT_FALSE(lines.empty());
    // "grow " and the parameter make the longest line: 8,186 characters.
    EXPECT_EQ(lines[0].size(), 8186U);
    // The cut only shortens the parameter; no other character may have slipped into it.
    EXPECT_EQ(lines[0].find_first_not_of("ab"), std::string::npos);

    auto doubled = run_line("double");
    lines = lines_of(doubled.out);
    ASSERT_FALSE(lines.empty()) << doubled.err;
    EXPECT_EQ(lines[0].size(), 8185U); // what "set A=" leaves of the line
    EXPECT_TRUE(contains(doubled.err, "Out of environment space")) << doubled.err;
    // Room again once variables are removed.
    EXPECT_TRUE(contains(doubled.out, "F is xx"));
}

} // namespace
} // namespace tovik::test
