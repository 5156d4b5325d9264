// What makes the interpreter speak DOS in full: the usages behind /? and
// HELP, /K, the devices NUL, CON and PRN, %NAME% on typed lines, COPY of
// joined files, PATH and PROMPT.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "interpreter_fixture.h"

namespace tovik::test {
namespace {

// Runs the built interpreter as a process on a small tree that stands for drive C:, and checks its
// output, error text, exit status and the files it leaves. run_line hands over one line as /c
// does, while run_prompt feeds typed lines, so that prompts and echoed input are part of the
// output to compare. Values put in env count for the runs started after that. The tables hold one
// case a row, and each failure message carries the line that was run. Several tables build a fresh
// text_machine for each case, so that no case sees files left by the one before; the others share
// the fixture's own.
struct text_machine : dos_machine {
    text_machine() {
        tree.file("work/a.txt", "aaa\n");
        // Four bytes of text, a Ctrl-Z and five bytes after it, 10 in all, tell a command that
        // stops at the Ctrl-Z from one that reads on. The literal is split because "a" and "f" are
        // hex digits: in one piece, "\x1aafter" would take them into the escape.
        tree.file("work/b.txt", std::string("bbb\n\x1a"
                                            "after",
                                            10));
        tree.file("work/readme.txt", "read me\n");
        tree.dir("work/sub");
    }
};

// GoogleTest makes a new object for each test, so each starts with its own files. Within one test,
// the run_line and run_prompt calls share them.
class DosCommands : public ::testing::Test, public text_machine {};

// ---------------------------------------------------------------------------
// Usages
// ---------------------------------------------------------------------------

TEST_F(DosCommands, EveryInternalCommandAnswersSlashQuestionMarkWithItsUsage) {
    struct usage {
        std::string line;
        std::string first_line;
    };
    // The rows put /? before, after and between other parameters, and right behind another switch
    // as in "dir/b/?". Where a command could do harm, the row names real files, so that acting on
    // them would show in the checks below.
    const std::vector<usage> usages = {
        {"cd /?", "Displays the name of the current directory or changes it."},
        {"CHDIR /?", "Displays the name of the current directory or changes it."},
        {"cls /?", "Clears the screen."},
        {"copy /? a.txt c.txt", "Copies files, or joins them into one."},
        {"del /? *.txt", "Deletes files."},
        {"erase *.txt /?", "Deletes files."},
        {"dir /?", "Displays the files and subdirectories of a directory."},
        {"dir/b/?", "Displays the files and subdirectories of a directory."},
        {"dir /x /?", "Displays the files and subdirectories of a directory."},
        {"echo /?", "Displays a message, or turns the echo of commands on or off."},
        {"exit /?", "Ends the command interpreter."},
        {"help /?", "Lists the commands, or shows how to use one."},
        {"md /? made", "Makes a directory."},
        {"mkdir /?", "Makes a directory."},
        {"more /?", "Displays output one screen at a time."},
        {"path /?", "Displays or sets the search path for programs."},
        {"prompt /?", "Changes the command prompt."},
        {"rd /? sub", "Removes an empty directory."},
        {"rmdir /?", "Removes an empty directory."},
        {"rem /?", "Marks a remark: the rest of the line does nothing."},
        {"ren /? a.txt z.txt", "Renames files and directories."},
        {"rename /?", "Renames files and directories."},
        {"set /?", "Displays, sets or removes environment variables."},
        {"type /? a.txt", "Displays the contents of text files."},
        {"ver /?", "Displays the DOS version."},
        {"call /?", "Calls one batch program from another."},
        {"for /?", "Runs a command for each file in a set of files."},
        {"goto /?", "Goes on at a labelled line of a batch program."},
        {"if /?", "Runs a command in a batch program when a condition holds."},
        {"shift /?", "Shifts the parameters of a batch program by one."},
        {"pause /?", "Waits for a key, saying so."},
        {"date /?", "Displays the date, and asks for a new one."},
        {"time /?", "Displays the time, and asks for a new one."},
        {"vol /?", "Displays the volume label and serial number of a drive."},
        {"break /?", "Displays or sets extended Ctrl-C checking."},
        {"verify /?", "Displays or sets whether writes to disk are verified."},
        {"chcp /? 850", "Displays the active code page."},
        {"lh /?", "Runs a program; upper memory means nothing here."},
        {"loadhigh /?", "Runs a program; upper memory means nothing here."},
        {"ctty /?", "Changes the console device: refused here."},
        {"find /? \"a\" a.txt", "Searches for a text in files or in its input."},
        {"sort /?", "Sorts its input and writes it out."},
        {"xcopy /? a.txt c.txt", "Copies files and directory trees."},
        {"move /? a.txt z.txt", "Moves files, and renames directories."},
        {"attrib /? +r a.txt", "Displays or changes file attributes."},
        {"deltree /? /y sub", "Deletes a directory with all its files and subdirectories."},
        {"tree /?", "Draws the directories of a drive or path."},
    };
    for (const auto& u : usages) {
        // A new tree for each row keeps a command that did act from failing the rows after it too.
        text_machine fresh;
        process_result r = fresh.run_line(u.line);
        auto lines = lines_of(r.out);
        // Asks for more than the one summary line, and keeps lines[0] from being read out of an
        // empty vector. As an ASSERT it ends the whole test, so the later rows are not run.
        ASSERT_GT(lines.size(), 1U) << u.line;
        EXPECT_EQ(lines[0], u.first_line) << u.line;
        EXPECT_EQ(r.err, "") << u.line;
        EXPECT_EQ(r.exit_status, 0) << u.line;
        // The usage is all a command does with /?.
        EXPECT_TRUE(fresh.tree.exists("work/a.txt")) << u.line;
        // Would be gone if "rd /? sub" or "deltree /? /y sub" had acted.
        EXPECT_TRUE(fresh.tree.exists("work/sub")) << u.line;
        // The destination that the COPY and XCOPY rows name.
        EXPECT_FALSE(fresh.tree.exists("work/c.txt")) << u.line;
        // The new name in the REN and MOVE rows.
        EXPECT_FALSE(fresh.tree.exists("work/z.txt")) << u.line;
        EXPECT_FALSE(fresh.tree.exists("work/made")) << u.line;
    }
    // Quoted, or as text after other words, "/?" is no question.
    EXPECT_EQ(run_line("echo \"/?\"").out, "\"/?\"\r\n");
    EXPECT_EQ(run_line("echo why /?").out, "why /?\r\n");
}

TEST_F(DosCommands, HelpListsEachCommandOnALineAndShowsTheUsageOfOne) {
    process_result r = run_line("help");
    EXPECT_EQ(r.exit_status, 0);
    auto lines = lines_of(r.out);
    // The heading, the blank line and at least one command must be there before the lines are read
    // by index.
    ASSERT_GE(lines.size(), 3U);
    EXPECT_EQ(lines[0], "For more information on a command, type HELP and its name.");
    EXPECT_EQ(lines[1], "");
    std::vector<std::string> names;
    // Starts behind the heading and the blank line. Further blank lines are passed over, so they
    // may stand anywhere in the list.
    for (std::size_t k = 2; k < lines.size(); ++k) {
        if (lines[k].empty()) {
            continue;
        }
        EXPECT_LE(lines[k].size(), 79U) << lines[k];
        // The name is what stands before the first space. On a line without one, find gives npos
        // and substr takes the whole line, which then fails the comparison with the expected
        // names.
        names.push_back(lines[k].substr(0, lines[k].find(' ')));
    }
    // Sorted by name, with each alias on a line of its own. The vectors are compared whole, so a
    // missing, doubled or misplaced name fails, and a new command has to be entered here at its
    // sorted place.
    const std::vector<std::string> expected = {
        "ATTRIB", "BREAK", "CALL",   "CD",     "CHCP",    "CHDIR", "CHOICE", "CLS",
        "COPY",   "CTTY",  "DATE",   "DEL",    "DELTREE", "DIR",   "ECHO",   "ERASE",
        "EXIT",   "FIND",  "FOR",    "GOTO",   "HELP",    "IF",    "LH",     "LOADHIGH",
        "MD",     "MKDIR", "MORE",   "MOVE",   "PATH",    "PAUSE", "PROMPT", "RD",
        "REM",    "REN",   "RENAME", "RMDIR",  "SET",     "SHIFT", "SORT",   "TIME",
        "TREE",   "TYPE",  "VER",    "VERIFY", "VOL",     "XCOPY"};
    EXPECT_EQ(names, expected);
    // Names are padded to nine columns: "DIR" gets six spaces, and the eight letters of "LOADHIGH"
    // leave one.
    EXPECT_TRUE(
        contains(r.out, "DIR      Displays the files and subdirectories of a directory.\r\n"))
        << r.out;

    // Compares two runs rather than a fixed text, so the usage can be reworded without a change
    // here, as long as HELP and /? go on saying the same.
    EXPECT_EQ(run_line("help dir").out, run_line("dir /?").out);
    EXPECT_EQ(run_line("HELP Copy").out, run_line("copy /?").out);
    r = run_line("help frobnicate");
    EXPECT_EQ(r.err, "This command is not supported by the help utility.\r\n");
    EXPECT_EQ(r.exit_status, 1);
}

TEST_F(DosCommands, CommandComTakesSlashQuestionMarkSlashCAndSlashK) {
    // The input holds a command that must stay unread: after /? the interpreter ends without
    // showing a prompt.
    process_result r = run_process(COMMAND_COM_BINARY, {"/?"}, options("echo never\n"));
    EXPECT_EQ(lines_of(r.out)[0], "Starts a new DOS command interpreter.");
    EXPECT_FALSE(contains(r.out, "never"));
    EXPECT_FALSE(contains(r.out, "C:\\work>"));
    EXPECT_EQ(r.exit_status, 0);

    // /K runs its line, then goes on at the prompt.
    r = run_process(COMMAND_COM_BINARY, {"/k", "cd", "sub"}, options("cd\nexit 3\n"));
    // The arguments "cd" and "sub" are put together as one line, which has run before the first
    // prompt, so that prompt already shows the new directory. CD then prints it, and a blank line
    // comes before the next prompt.
    EXPECT_EQ(r.out, "C:\\work\\sub>cd\r\nC:\\work\\sub\r\n\r\nC:\\work\\sub>exit 3\r\n");
    EXPECT_EQ(r.exit_status, 3);
    r = run_process(COMMAND_COM_BINARY, {"/K", "exit 4"}, options("echo never\n"));
    // EXIT in the line after /K ends the interpreter at once: no prompt is shown, and the waiting
    // "echo never" is not run.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_status, 4);
    // Started from a prompt, the line after /K stays as typed, quotes and all.
    r = run_prompt("command /k echo \"a  b\"\nexit\n");
    // The two spaces inside the quotes would shrink to one if the line were split into words and
    // joined again.
    EXPECT_TRUE(contains(r.out, "\r\n\"a  b\"\r\nC:\\work>exit")) << r.out;
}

// ---------------------------------------------------------------------------
// Devices
// ---------------------------------------------------------------------------

TEST_F(DosCommands, NulPrnAndTheirKinReadAsEmptyAndTakeEverything) {
    struct discarding {
        std::string line;
        std::string out;
    };
    // A device is known in either case, with a colon, with an extension and behind a directory.
    // With "> nul | more" the redirection wins and MORE gets nothing to show. COPY to a device
    // still counts the file as copied.
    const std::vector<discarding> cases = {
        {"type nul", ""},
        {"TYPE NUL:", ""},
        {"type nul.txt", ""},
        {"type c:\\work\\sub\\nul", ""},
        {"type prn", ""},
        {"dir > nul", ""},
        {"dir>NUL", ""},
        {"echo gone > c:\\work\\sub\\nul.txt", ""},
        {"echo gone > prn", ""},
        {"echo gone > lpt1", ""},
        {"echo gone >> com2.log", ""},
        {"echo gone > aux", ""},
        {"more < nul", ""},
        {"type a.txt > nul | more", ""},
        {"copy a.txt nul", "        1 file(s) copied\r\n"},
        {"copy a.txt prn", "        1 file(s) copied\r\n"},
    };
    // The files that would turn up in the tree if a device name were taken for a plain file name.
    // All of them are looked for after each case, not just the one the line mentions.
    const std::vector<std::string> never_made = {"work/nul", "work/nul.txt", "work/sub/nul.txt",
                                                 "work/prn", "work/lpt1",    "work/com2.log",
                                                 "work/aux"};
    for (const auto& c : cases) {
        process_result r = run_line(c.line);
        EXPECT_EQ(r.out, c.out) << c.line;
        EXPECT_EQ(r.err, "") << c.line;
        EXPECT_EQ(r.exit_status, 0) << c.line;
        for (const auto& name : never_made) {
            EXPECT_FALSE(tree.exists(name)) << c.line << ": " << name;
        }
    }
    // NUL in a directory that does not exist is a path not found, as on DOS.
    process_result r = run_line("type c:\\nosuch\\nul");
    EXPECT_EQ(r.err, "Path not found\r\n");
    r = run_line("echo x > c:\\nosuch\\nul");
    EXPECT_EQ(r.err, "Path not found\r\n");

    // Reading NUL gives no bytes, but the copy still makes its destination. The existence check
    // tells an empty file from none.
    run_line("copy nul empty.txt");
    EXPECT_TRUE(tree.exists("work/empty.txt"));
    EXPECT_EQ(tree.read("work/empty.txt"), "");
}

TEST_F(DosCommands, ConIsTheKeyboardAndTheScreen) {
    struct console_case {
        std::string line;
        std::string input;
        std::string out;
    };
    // The second column is what is typed. Typed text ends at a Ctrl-Z or at the end of input, and
    // neither the Ctrl-Z nor what follows it is shown. With two redirections on a line the last
    // one counts, so the final case leaves the screen empty.
    const std::vector<console_case> cases = {
        {"type a.txt > con", "", "aaa\n"},
        {"type a.txt >con | more", "", "aaa\n"},
        {"copy readme.txt con", "", "read me\n        1 file(s) copied\r\n"},
        {"type con", std::string("typed\n\x1a\n", 8), "typed\n"},
        {"type con", "to the end\n", "to the end\n"},
        {"more < con", "piped\n", "piped\n"},
        {"echo to screen > con > c:\\swap\\x.txt", "", ""},
    };
    for (const auto& c : cases) {
        process_result r = run_line(c.line, c.input);
        EXPECT_EQ(r.out, c.out) << c.line;
        EXPECT_EQ(r.err, "") << c.line;
        EXPECT_FALSE(tree.exists("work/con")) << c.line;
    }
}

TEST_F(DosCommands, CopyConReadsTheKeyboardUntilCtrlZ) {
    struct typed {
        std::string input;
        std::string file;
    };
    // What is typed before the Ctrl-Z is kept even in the middle of a line, and no line end is
    // added: "no line end" is stored as its 11 bytes. Input that ends at once still makes a file,
    // an empty one.
    const std::vector<typed> cases = {
        {std::string("first\nsecond\n\x1a\n", 14), "first\nsecond\n"},
        {std::string("no line end\x1a\n", 13), "no line end"},
        {"until the end of input\n", "until the end of input\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        text_machine fresh;
        process_result r = fresh.run_line("copy con x.txt", c.input);
        EXPECT_EQ(r.out, "        1 file(s) copied\r\n");
        EXPECT_EQ(fresh.tree.read("work/x.txt"), c.file);
    }
    // At the prompt the lines after the Ctrl-Z are commands again.
    process_result r =
        run_prompt(std::string("copy con c:\\swap\\x.txt\nhello\n\x1a\necho next\n", 40));
    EXPECT_EQ(tree.read("swap/x.txt"), "hello\n");
    // The count of 40 leaves out the line end after "echo next", so this also needs a last line
    // without one to be run.
    EXPECT_TRUE(contains(r.out, "C:\\work>echo next\r\nnext\r\n")) << r.out;
}

TEST_F(DosCommands, ADeviceIsNoFileToDeleteMakeOrRenameTo) {
    struct refused {
        std::string line;
        std::string error;
    };
    // A device name counts as taken in each directory, so MD and REN fail even where the tree has
    // no such entry. "copy con" has no destination and would write to its own name, hence the
    // refusal to copy a file onto itself.
    for (const auto& c : std::vector<refused>{
             {"del nul", "File not found\r\n"},
             {"md nul", "Unable to create directory\r\n"},
             {"md c:\\work\\sub\\con", "Unable to create directory\r\n"},
             {"ren a.txt con", "Duplicate file name or file not found\r\n"},
             {"ren a.txt prn.txt", "Duplicate file name or file not found\r\n"},
             {"copy con", "File cannot be copied onto itself\r\n"},
         }) {
        process_result r = run_line(c.line);
        EXPECT_EQ(r.err, c.error) << c.line;
        EXPECT_EQ(r.exit_status, 1) << c.line;
    }
    // Neither REN case may have moved the file before it was refused.
    EXPECT_TRUE(tree.exists("work/a.txt"));
    EXPECT_FALSE(tree.exists("work/con"));
    EXPECT_FALSE(tree.exists("work/sub/con"));
}

// ---------------------------------------------------------------------------
// %NAME%
// ---------------------------------------------------------------------------

TEST_F(DosCommands, ATypedLineHasItsVariablesReplacedOnce) {
    env["GREETING"] = "hello  world";
    env["ARROWS"] = "a > b | c < d";
    env["NESTED"] = "%GREETING%";
    env["Mixed_Case"] = "mixed";
    env["FILE"] = "readme.txt";
    env["OUT"] = "c:\\swap\\out.txt";
    // Given no value at all: "[%NOSUCH%]" must come out as "[]", not with the name left standing.
    env["NOSUCH"] = std::nullopt;
    struct expansion {
        std::string line;
        std::string out;
    };
    // Names match in any case. A doubled "%" gives one, so "%%GREETING%%" ends as the text
    // "%GREETING%", and a lone "%" with no partner stays. A value is not looked through again,
    // which is why NESTED shows a name and the ">" in ARROWS is mere text. The space before "|
    // more" belongs to what ECHO prints.
    const std::vector<expansion> cases = {
        {"echo %GREETING%", "hello  world"},
        {"echo [%greeting%]", "[hello  world]"},
        {"echo %ARROWS%", "a > b | c < d"},
        {"echo %NESTED%", "%GREETING%"},
        {"echo %mixed_case%", "mixed"},
        {"echo [%NOSUCH%]", "[]"},
        {"echo 100%%", "100%"},
        {"echo %%GREETING%%", "%GREETING%"},
        {"echo 50% off", "50% off"},
        {"echo \"%FILE%\"", "\"readme.txt\""},
        {"type %FILE%", "read me\n"},
        {"echo %GREETING% | more", "hello  world "},
    };
    for (const auto& c : cases) {
        process_result r = run_prompt("echo off\n" + c.line + "\n");
        // After "echo off" no prompt or typed line is shown, so only the command's own output
        // follows. ECHO ends its text with "\r\n", while TYPE gives the file's bytes, whose "\n"
        // is already there. An expected text must not be empty, since back() needs a last
        // character.
        EXPECT_EQ(r.out, "C:\\work>echo off\r\n" + c.out + (c.out.back() == '\n' ? "" : "\r\n"))
            << c.line;
        EXPECT_EQ(r.err, "") << c.line;
    }
    // The value's ">" and "|" made nothing and ran nothing.
    for (const std::string name : {"work/b", "work/b ", "work/c", "work/ c", "work/d"}) {
        // Where the output would have gone if the ">" in ARROWS had redirected it, with and
        // without the spaces around the name.
        EXPECT_FALSE(tree.exists(name)) << name;
    }
    EXPECT_EQ(tree.read("work/b.txt"), std::string("bbb\n\x1a"
                                                   "after",
                                                   10));

    // The other way round: a ">" that was typed does redirect, and the file name after it may come
    // from a variable.
    run_prompt("echo saved>%OUT%\n");
    EXPECT_EQ(tree.read("swap/out.txt"), "saved\r\n");
}

// The browser puts the names it lists into /c lines; a name holding "%" must
// reach the command as it is, or the command acts on another file.
TEST_F(DosCommands, ALineGivenWithSlashCRunsAsItWasBuilt) {
    env["GREETING"] = "hello";
    // With OFF unset, replacing "%off%" by nothing would turn "50%off%.txt" into "50.txt". That
    // second file is there to be hit by mistake, so it must still hold its own text at the end.
    env["OFF"] = std::nullopt;
    tree.file("work/50%off%.txt", "the one shown");
    tree.file("work/50.txt", "another one");
    EXPECT_EQ(run_line("echo %GREETING%").out, "%GREETING%\r\n");
    EXPECT_EQ(run_line("type c:\\work\\50%off%.txt").out, "the one shown");
    EXPECT_EQ(run_line("del c:\\work\\50%off%.txt").exit_status, 0);
    EXPECT_FALSE(tree.exists("work/50%off%.txt"));
    EXPECT_EQ(tree.read("work/50.txt"), "another one");
}

// ---------------------------------------------------------------------------
// COPY of joined files
// ---------------------------------------------------------------------------

TEST_F(DosCommands, CopyJoinsSourcesAsTextOrAsBytes) {
    // As text, each source is read up to its Ctrl-Z and a single one closes the result: 4 + 4 + 1
    // = 9 bytes. As bytes, all of both files is taken and nothing is added: 4 + 10 = 14, the
    // Ctrl-Z in the middle being b.txt's own.
    const std::string text_joined("aaa\nbbb\n\x1a", 9);
    const std::string bytes_joined("aaa\nbbb\n\x1a"
                                   "after",
                                   14);
    // Each source is named as it is joined, but the count is of files made, hence 1. The names
    // appear as the directory has them, even when the line was typed in upper case.
    const std::string listed = "a.txt\r\nb.txt\r\n        1 file(s) copied\r\n";
    struct joining {
        std::string line;
        std::string file;
        std::string content;
    };
    // Spaces around "+" make no difference, and /B may stand before the sources, on the last one
    // or at the end. When the destination is a directory, the joined file takes the first source's
    // name, as in "swap/a.txt". A new file keeps the case it was typed in.
    const std::vector<joining> cases = {
        {"copy a.txt+b.txt c.txt", "work/c.txt", text_joined},
        {"copy a.txt + b.txt c.txt", "work/c.txt", text_joined},
        {"COPY A.TXT+ B.TXT C:\\SWAP\\C.TXT", "swap/C.TXT", text_joined},
        {"copy /b a.txt+b.txt c.txt", "work/c.txt", bytes_joined},
        {"copy a.txt+b.txt/b c.txt", "work/c.txt", bytes_joined},
        {"copy a.txt+b.txt c:\\swap", "swap/a.txt", text_joined},
        // Without a destination the rest is added to the first source.
        {"copy a.txt+b.txt", "work/a.txt", text_joined},
        {"copy a.txt+b.txt /b", "work/a.txt", bytes_joined},
    };
    for (const auto& c : cases) {
        text_machine fresh;
        process_result r = fresh.run_line(c.line);
        EXPECT_EQ(r.out, listed) << c.line;
        EXPECT_EQ(r.err, "") << c.line;
        EXPECT_EQ(r.exit_status, 0) << c.line;
        EXPECT_EQ(fresh.tree.read(c.file), c.content) << c.line;
        // Only the first source may change, and only when no destination is given; the second one
        // stays as it was in all cases.
        EXPECT_EQ(fresh.tree.read("work/b.txt"), std::string("bbb\n\x1a"
                                                             "after",
                                                             10))
            << c.line;
    }

    // Added as text, the new part starts where the first file's text ends.
    text_machine ended;
    // Eight bytes, of which "old" lies behind the Ctrl-Z. Joining as text drops the Ctrl-Z and
    // "old", so the result is 4 + 8 bytes of text and one new Ctrl-Z, 13 in all.
    ended.tree.file("work/a.txt", std::string("aaa\n\x1a"
                                              "old",
                                              8));
    ended.run_line("copy a.txt+readme.txt");
    EXPECT_EQ(ended.tree.read("work/a.txt"), std::string("aaa\nread me\n\x1a", 13));
}

// "+" joins sources, as on DOS, where no name holds it: a host name that
// does is reached by its alias.
TEST_F(DosCommands, PlusJoinsSourcesAndANameHoldingItGoesByItsAlias) {
    // Both halves of "x+y.txt" exist as files of their own, and each of the three has its own
    // text, so the content of z.txt tells which of them COPY read.
    tree.file("work/x", "x alone");
    tree.file("work/y.txt", "y alone");
    tree.file("work/x+y.txt", "the one named");
    // The alias leaves out the "+" and ends in "~1"; y.txt does not match the pattern.
    EXPECT_EQ(run_line("dir /b /l x*").out, "x\r\nxy~1.txt\r\n");
    process_result r = run_line("copy xy~1.txt z.txt");
    EXPECT_EQ(r.out, "        1 file(s) copied\r\n");
    EXPECT_EQ(tree.read("work/z.txt"), "the one named");
    r = run_line("copy x+y.txt z.txt");
    // The typed "+" splits the name although a file of that whole name exists. The two source
    // names in the output show that a join was done, and z.txt from the copy before is
    // overwritten.
    EXPECT_EQ(r.out, "x\r\ny.txt\r\n        1 file(s) copied\r\n");
    EXPECT_EQ(tree.read("work/z.txt"), "x aloney alone\x1a");
    // No file is made under a name that DOS refuses.
    r = run_line("copy x new+name.txt");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_FALSE(tree.exists("work/new+name.txt"));
}

TEST_F(DosCommands, CopyJoinsNothingWhenASourceIsMissingOrTheDestination) {
    struct refused {
        std::string line;
        std::string error;
    };
    // The first source may be the destination, as in "copy a.txt+b.txt", but a later one may not,
    // since it would be overwritten before its turn to be read. "copy a.txt+a.txt" falls under the
    // same rule, because its second source is the destination too.
    for (const auto& c : std::vector<refused>{
             {"copy a.txt+nosuch.txt c.txt", "File not found\r\n"},
             {"copy a.txt+b.txt b.txt", "File cannot be copied onto itself\r\n"},
             {"copy a.txt+a.txt", "File cannot be copied onto itself\r\n"},
             {"copy a.txt+b.txt c:\\nosuch\\c.txt", "Invalid directory\r\n"},
             {"copy +a.txt c.txt", "Syntax error\r\n"},
         }) {
        text_machine fresh;
        process_result r = fresh.run_line(c.line);
        EXPECT_EQ(r.err, c.error) << c.line;
        EXPECT_EQ(r.exit_status, 1) << c.line;
        // The first row has one good source, so this fails if the destination is made before all
        // sources are known to exist.
        EXPECT_FALSE(fresh.tree.exists("work/c.txt")) << c.line;
        EXPECT_EQ(fresh.tree.read("work/a.txt"), "aaa\n") << c.line;
        EXPECT_EQ(fresh.tree.read("work/b.txt"), std::string("bbb\n\x1a"
                                                             "after",
                                                             10))
            << c.line;
    }
}

// ---------------------------------------------------------------------------
// PATH and PROMPT
// ---------------------------------------------------------------------------

class SearchPath : public DosCommands {
  protected:
    SearchPath() {
        // Prints a line that nothing else in these tests prints, so finding "tool ran" in the
        // output proves that the search reached C:\bin.
        auto tool = tree.file("bin/tool", "#!/bin/sh\necho tool ran\n");
        // Without the execute bit the host would not run the script, and each case that expects
        // the tool to run would fail.
        chmod(tool.c_str(), 0755);
        // Written the host's way, with ":" between the entries; the tests check how it appears as
        // a DOS path.
        env["PATH"] = tree.path("bin").string() + ":/usr/bin:/bin";
    }
};

TEST_F(SearchPath, ShowsTheHostSearchPathAsDosPaths) {
    // A directory inside the tree is shown as a path on C:, one outside it keeps its host name,
    // and ";" takes the place of ":".
    EXPECT_EQ(run_line("path").out, "PATH=C:\\bin;/usr/bin;/bin\r\n");
    // SET and %PATH% read it as PATH shows it.
    process_result r = run_prompt("echo off\nset\necho %PATH%\npath c:\\bin\nset\necho %PATH%\n");
    // The "\n" in front ties each text to the start of a line. Without it, the check for the bare
    // %PATH% value would already be met by the end of SET's "PATH=" line.
    EXPECT_TRUE(contains(r.out, "\nPATH=C:\\bin;/usr/bin;/bin\r\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nC:\\bin;/usr/bin;/bin\r\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nPATH=C:\\BIN\r\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nC:\\BIN\r\n")) << r.out;
    env["PATH"] = "";
    EXPECT_EQ(run_line("path").out, "No Path\r\n");
}

TEST_F(SearchPath, SetsTheSearchThatFindsPrograms) {
    // Holds the lines to type, what PATH must then show, and whether the tool in C:\bin is found.
    struct setting {
        std::string lines;
        std::string shown;
        bool tool_runs;
    };
    // PATH puts DOS entries in upper case but leaves "/usr/bin" alone, and SET keeps the case as
    // typed. An empty entry or a missing directory is passed over without ending the search. "path
    // bin" set at the root still finds C:\bin from C:\work, though only "BIN" is shown, while
    // "path sub" means C:\work\sub, where there is no tool.
    const std::vector<setting> cases = {
        // Kept as DOS keeps it: the text as given, in upper case.
        {"path c:\\bin", "PATH=C:\\BIN", true},
        {"PATH=C:\\BIN;/usr/bin", "PATH=C:\\BIN;/usr/bin", true},
        {"path c:\\work;;c:\\bin", "PATH=C:\\WORK;;C:\\BIN", true},
        {"path ;", "No Path", false},
        {"path c:\\work", "PATH=C:\\WORK", false},
        {"path c:\\nosuch\\dir;c:\\bin", "PATH=C:\\NOSUCH\\DIR;C:\\BIN", true},
        // A relative entry is searched where it was set, not where a
        // program is looked for later.
        {"cd \\\npath bin\ncd work", "PATH=BIN", true},
        {"path sub", "PATH=SUB", false},
        // The DOS way of adding to it.
        {"path %PATH%;c:\\work", "PATH=C:\\BIN;/usr/bin;/bin;C:\\WORK", true},
        {"set path=c:\\bin;c:\\work", "PATH=c:\\bin;c:\\work", true},
        {"set PATH=", "No Path", false},
        {"path c:\\bin\nset path=%path%;x", "PATH=C:\\BIN;x", true},
    };
    for (const auto& c : cases) {
        process_result r = run_prompt("echo off\n" + c.lines + "\npath\ntool\n");
        // The line break on either side makes this a match of the whole line, so "PATH=C:\BIN" is
        // not satisfied by a longer path that starts the same way.
        EXPECT_TRUE(contains(r.out, "\n" + c.shown + "\r\n")) << c.lines << "\n" << r.out;
        EXPECT_EQ(contains(r.out, "tool ran"), c.tool_runs) << c.lines << "\n" << r.out;
        // The error must appear exactly when the tool did not run, so a failed search cannot pass
        // in silence.
        EXPECT_EQ(contains(r.err, "Bad command or file name"), !c.tool_runs) << c.lines;
    }
}

TEST_F(DosCommands, PromptSetsThePromptWithItsDollarCodes) {
    struct prompt_case {
        std::string setting;
        std::string shown;
    };
    // An unknown code such as "$x" gives nothing. An "=" or spaces before the text are dropped,
    // but a space at its end is kept. PROMPT with nothing after it brings back the usual prompt.
    const std::vector<prompt_case> cases = {
        {"prompt $n$g", "C>"},
        {"PROMPT $P$G", "C:\\work>"},
        {"prompt [$l$b$q$$]", "[<|=$]"},
        {"prompt $e[1m$p$e[0m$g", "\x1b[1mC:\\work\x1b[0m>"},
        {"prompt $v$_$p$g", "tovik DOS Version 1.0\r\nC:\\work>"},
        {"prompt $x$p$g", "C:\\work>"},
        {"prompt=$n$g", "C>"},
        {"prompt   [$p] ", "[C:\\work] "},
        {"prompt $n$g\nprompt", "C:\\work>"},
    };
    for (const auto& c : cases) {
        process_result r = run_prompt(c.setting + "\ncd\n");
        // The prompt is looked for twice, before the typed CD and after its output, so a setting
        // that held for one line only would fail. CD was chosen because its output is known and
        // ends in a blank line.
        EXPECT_TRUE(contains(r.out, "\r\n" + c.shown + "cd\r\nC:\\work\r\n\r\n" + c.shown))
            << c.setting << "\n"
            << r.out;
    }
    // A COMMAND started from here prompts the same way.
    process_result r = run_prompt("prompt $n$g\ncommand\nexit\n");
    EXPECT_TRUE(contains(r.out, "C>command\r\nC>exit\r\n")) << r.out;

    // The date and time in DOS's shape: "Wed 12-23-2026", "18:05:09.42".
    r = run_prompt("prompt $d$_$t$g\n");
    // A "9" stands for a digit, "A" for a capital and "a" for a small letter; the rest must match
    // as written. Only the form can be compared, since the clock differs from run to run.
    const std::string shape = "Aaa 99-99-9999\r\n99:99:99.99>";
    // The typed line is echoed first and ends in "$g". The six characters skipped are that "$g",
    // its line end and the blank line, so the text begins at the new prompt.
    std::string shown = r.out.substr(r.out.find("$g\r\n\r\n") + 6, shape.size());
    // substr gives fewer characters when the output ends early, and the loop below reads shown at
    // each index of shape.
    ASSERT_EQ(shown.size(), shape.size()) << r.out;
    for (std::size_t k = 0; k < shape.size(); ++k) {
        char c = shown[k];
        bool fits = shape[k] == '9'   ? c >= '0' && c <= '9'
                    : shape[k] == 'A' ? c >= 'A' && c <= 'Z'
                    : shape[k] == 'a' ? c >= 'a' && c <= 'z'
                                      : c == shape[k];
        EXPECT_TRUE(fits) << shown;
    }
}

} // namespace
} // namespace tovik::test
