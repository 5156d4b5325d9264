// Batch files as DOS runs them: found by name, path and extension, their
// lines and echo, parameters, labels, IF, FOR, CALL and chaining, PAUSE,
// and the ERRORLEVEL that programs leave.
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "interpreter_fixture.h"

namespace tovik::test {
namespace {

// Writes batch files into the fixture's tree, runs them and compares output, messages and status.
// T.BAT, made in the constructor, serves the test of the ways to name a batch; other tests write
// their own files or pass lines to batch(), which overwrites b.bat and returns only standard
// output. Because b.bat stays on disk, a later run_line("b") repeats the same lines to get at
// their status or messages. The status script on PATH leaves whatever ERRORLEVEL a test asks for.
class BatchFiles : public interpreter_test {
  protected:
    BatchFiles() {
        env["PATH"] = tree.str() + "/bin:/usr/bin:/bin";
        program("bin/status", "exit \"$1\"");
        // CR LF lines, parameters, a label found in another case, GOTO.
        tree.file("work/T.BAT", "@echo off\r\n"
                                "echo one %1 [%2] %0\r\n"
                                "if \"%1\"==\"\" goto none\r\n"
                                "goto Done\r\n"
                                ":none\r\n"
                                "echo no parameters\r\n"
                                ":DONE\r\n"
                                "echo 100%% of %3\r\n");
    }

    void program(const std::string& name, const std::string& body) {
        chmod(tree.file(name, "#!/bin/sh\n" + body + "\n").c_str(), 0755);
    }

    // The output of a batch of these lines (LF ends) run with /c.
    std::string batch(const std::string& lines, const std::string& args = "") {
        tree.file("work/b.bat", "@echo off\n" + lines);
        return run_line("b " + args).out;
    }
};

TEST_F(BatchFiles, RunByNameExtensionPathAndAtThePrompt) {
    // The %s is replaced by what %0 should give: the name just as typed, with no path or extension
    // added. GOTO skips the line about no parameters, and %% comes out as a single %.
    const std::string expected = "one a [b] %s\r\n100% of c\r\n";
    struct way {
        std::string line;
        std::string zero;
    };
    for (const auto& w : std::vector<way>{{"t a b c", "t"},
                                          {"T.bat a b c", "T.bat"},
                                          {"c:\\work\\t a b c", "c:\\work\\t"},
                                          {"C:\\WORK\\T.BAT a,b;c", "C:\\WORK\\T.BAT"}}) {
        process_result r = run_line(w.line);
        std::string want = expected;
        want.replace(want.find("%s"), 2, w.zero);
        EXPECT_EQ(r.out, want) << w.line;
        EXPECT_EQ(r.err, "") << w.line;
    }
    // With %1 empty the IF compares "" with "" and jumps to :none, from where the batch runs on
    // through :DONE to the last line.
    EXPECT_EQ(run_line("t").out, "one  [] t\r\nno parameters\r\n100% of \r\n");
    process_result r = run_prompt("t x\necho after\n");
    EXPECT_TRUE(contains(r.out, "one x [] t\r\n100% of \r\n")) << r.out;
    // The batch's ECHO OFF ends with it: the prompt shows again.
    EXPECT_TRUE(contains(r.out, "C:\\work>echo after\r\nafter\r\n")) << r.out;
}

TEST_F(BatchFiles, EchoEachLineUnlessOffOrMarkedWithAnAt) {
    tree.file("work/e.bat", "echo shown\nrem quiet\n@echo hidden\necho.\necho off\necho last\n");
    process_result r = run_line("e");
    // An echoed line comes after an empty line and the prompt. ECHO OFF is still shown because
    // echo is on when it is read; of the line after it only the output appears.
    EXPECT_EQ(r.out, "\r\nC:\\work>echo shown\r\nshown\r\n"
                     "\r\nC:\\work>rem quiet\r\n"
                     "hidden\r\n"
                     "\r\nC:\\work>echo.\r\n\r\n"
                     "\r\nC:\\work>echo off\r\n"
                     "last\r\n");
}

TEST_F(BatchFiles, IfTestsStringsFilesAndErrorLevels) {
    tree.file("work/here.txt", "x");
    tree.dir("work/sub");
    tree.file("work/sub/in.dat", "");
    tree.file("work/.hid.dat", "");
    std::filesystem::create_symlink(tree.path("nowhere"), tree.path("work/gone.lnk"));
    struct condition {
        std::string test;
        bool holds;
    };
    const std::vector<condition> cases = {
        {"a==a", true},
        {"a==A", false},
        {"\"%1\"==\"\"", true},
        {"NOT a==b", true},
        {"exist here.txt", true},
        {"EXIST HERE.TXT", true},
        {"exist *.txt", true},
        // A pattern finds files only: no directory, no hidden entry, no
        // link to nothing.
        {"exist s*", false},
        {"exist *.lnk", false},
        {"exist *.dat", false},
        {"exist sub\\*.dat", true},
        {"exist none\\*.*", false},
        {"exist here.txt\\*.*", false},
        {"exist nothere.txt", false},
        {"not exist nothere.txt", true},
        {"exist sub", false},
        {"exist sub\\nul", true},
        {"errorlevel 3", true},
        {"errorlevel 4", false},
        {"errorlevel 0", true},
        {"not errorlevel 4", true},
        // Words parted as DOS parts them: at blanks and its other
        // delimiters, quotes no different from other characters, and
        // whatever stands before the "==" passed over.
        {"\"a==\"a", true},
        {"a \"== a", true},
        {"a == a", true},
        {"a,==a,", true},
        {"\"a\"==a", false},
        {"%1.==.", true},
        {"NOT,a==b", true},
        {"errorlevel == 3", true},
        {"ERRORLEVEL=3", true},
        {"errorlevel,4", false},
        {"exist=here.txt", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(batch("status 3\nif " + c.test + " echo yes\n"), c.holds ? "yes\r\n" : "")
            << c.test;
    }
    for (const std::string bad :
         {"if ==a echo x", "if errorlevel x echo y", "if errorlevel -1 echo y", "if exist",
          "if a==a", "if maybe echo x", "if a=b==a echo x", "if a = b echo x"}) {
        process_result r = run_line(bad);
        EXPECT_EQ(r.err, "Syntax error\r\n") << bad;
        EXPECT_EQ(r.out, "") << bad;
    }
}

TEST_F(BatchFiles, ErrorLevelIsTheLastProgramsStatus) {
    // Internal commands, a failing one too, leave it as it was.
    EXPECT_EQ(batch("status 2\necho x\ndel nothere\nif errorlevel 2 echo kept\n"), "x\r\nkept\r\n");
    // A later program that succeeds sets the level back to 0; the highest status is not kept.
    EXPECT_EQ(batch("status 2\nstatus 0\nif errorlevel 1 echo still\n"), "");
    EXPECT_EQ(run_line("b").exit_status, 0);
}

TEST_F(BatchFiles, ForRunsTheCommandForEachWordAndMatchingFile) {
    tree.file("work/b1.txt", "");
    tree.file("work/A2.TXT", "");
    tree.file("work/.hidden.txt", "");
    tree.dir("work/d.txt");
    tree.file("work/sub/s.txt", "");
    std::filesystem::create_symlink(tree.path("nowhere"), tree.path("work/gone.lnk"));
    struct loop {
        std::string set;
        std::string out;
    };
    const std::vector<loop> cases = {
        {"(x y,z)", "[x][y][z]"},
        {"(*.txt)", "[A2.TXT][b1.txt]"},
        {"(sub\\*.txt one)", "[sub\\s.txt][one]"},
        {"(*.none)", ""},
        {"(none\\*.txt x)", "[x]"},
        {"(b1.txt\\*.*)", ""},
        {"(*.lnk)", ""},
        {"()", ""},
    };
    for (const auto& c : cases) {
        tree.file("work/f.bat", "@for %%v in " + c.set + " do echo [%%v]>>c:\\swap\\out.txt\n");
        tree.file("swap/out.txt", "");
        run_line("f");
        std::string got;
        for (const auto& line : lines_of(tree.read("swap/out.txt"))) {
            got += line;
        }
        EXPECT_EQ(got, c.out) << c.set;
    }
    // At the prompt the variable takes one %.
    process_result r = run_prompt("for %v in (b1.txt q) do echo got %v\n");
    EXPECT_TRUE(contains(r.out, "got b1.txt\r\ngot q\r\n")) << r.out;
    for (const std::string bad :
         {"for v in (a) do echo", "for %v (a) do echo", "for %v in (a) echo", "for %v in (a) do"}) {
        EXPECT_EQ(run_line(bad).err, "Syntax error\r\n") << bad;
    }
}

TEST_F(BatchFiles, ForTakesDosDelimitersBetweenItsWords) {
    struct loop {
        std::string line;
        std::string out;
    };
    const std::vector<loop> cases = {
        {"FOR,;=%%C,IN,(ONE,TWO),DO,ECHO %%C", "ONE\r\nTWO\r\n"},
        {"for\t%%c\tin\t(a;b=c)\tdo\techo [%%c]", "[a]\r\n[b]\r\n[c]\r\n"},
        {"for %%c=in=(x)=do=echo %%c", "x\r\n"},
        {"for %%c in(x) do echo %%c", "x\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(batch(c.line + "\n"), c.out) << c.line;
    }
    EXPECT_EQ(run_line("for %v in (a) do, echo").err, "");
    EXPECT_EQ(run_line("for %v in (a) doecho x").err, "Syntax error\r\n");
}

TEST_F(BatchFiles, ForRefusesOnlyAForWrittenInItsOwnCommand) {
    // A batch CALLed from a FOR runs its own loops, each time it is called.
    tree.file("work/inner.bat", "@for %%w in (1 2) do echo %1%%w\n");
    EXPECT_EQ(batch("for %%v in (a b) do call inner %%v\n"), "a1\r\na2\r\nb1\r\nb2\r\n");
    // After the loop, FOR runs again at the same level.
    EXPECT_EQ(batch("for %%v in (a) do call inner %%v\nfor %%v in (z) do echo %%v\n"),
              "a1\r\na2\r\nz\r\n");
    struct refused {
        std::string line;
        std::string out;
    };
    const std::vector<refused> cases = {
        {"for %v in (a) do for %w in (b) do echo", ""},
        {"for %v in (a b) do if a==a for %w in (c) do echo %w", ""},
    };
    for (const auto& c : cases) {
        process_result r = run_line(c.line);
        EXPECT_EQ(r.out, c.out) << c.line;
        EXPECT_TRUE(contains(r.err, "FOR cannot be nested\r\n")) << c.line << r.err;
    }
    // A loop refused inside a batch leaves the batch's own FOR usable.
    EXPECT_EQ(batch("for %%v in (a) do for %%w in (b) do echo no\nfor %%v in (y) do echo %%v\n"),
              "y\r\n");
}

TEST_F(BatchFiles, ChoiceTakesOneKeyOfItsListAsTheErrorLevel) {
    struct choosing {
        std::string line;
        std::string keys; // the input
        std::string out;
        int level;
    };
    const std::vector<choosing> cases = {
        {"choice", "n", "[Y,N]?N\r\n", 2},
        {"choice Go on", "y", "Go on [Y,N]?Y\r\n", 1},
        {"choice /c:ync Yes, No, or Continue", "c", "Yes, No, or Continue [Y,N,C]?C\r\n", 3},
        {"choice /cAB /n Pick", "b", "PickB\r\n", 2},
        // A key not in the list rings the bell; line ends of input that
        // is not typed are passed over.
        {"choice /c:12", "x\n2", "[1,2]?\a2\r\n", 2},
        {"choice /s /c:aA", "A", "[a,A]?A\r\n", 2},
        {"choice /s /c:aA", "Ba", "[a,A]?\aa\r\n", 1},
        {"choice \"a /b\"", "y", "a /b [Y,N]?Y\r\n", 1},
        // The default after the time-out, when no key of the list comes.
        {"choice /t:n,0", "", "[Y,N]?N\r\n", 2},
        {"choice /c:abc /t:b,1", "xq", "[A,B,C]?\a\aB\r\n", 2},
        {"choice /c:abc /tc,0", "a", "[A,B,C]?", -1},
        // The end of input, a Ctrl-Z too, ends the batch: no key will come,
        // and a menu that goes back to its CHOICE would never end.
        {"choice", "", "[Y,N]?\r\n", 0},
        {"choice", "\x1an", "[Y,N]?\r\n", 0},
    };
    for (const auto& c : cases) {
        tree.file("work/b.bat",
                  "@echo off\n" + c.line +
                      "\nif errorlevel 255 goto e\nif errorlevel 3 goto 3\n"
                      "if errorlevel 2 goto 2\nif errorlevel 1 goto 1\necho level 0\n"
                      "goto end\n:3\necho level 3\ngoto end\n:2\necho level 2\n"
                      "goto end\n:1\necho level 1\ngoto end\n:e\necho level 255\n:end\n");
        process_result r = run_line("b", c.keys);
        if (c.level < 0) {
            // A time-out of 0 seconds may come before the key: either is DOS.
            EXPECT_TRUE(r.out == c.out + "A\r\nlevel 1\r\n" || r.out == c.out + "C\r\nlevel 3\r\n")
                << c.line << "\n"
                << r.out;
            continue;
        }
        std::string after = c.out.ends_with("?\r\n") // the batch ended
                                ? ""
                                : "level " + std::to_string(c.level) + "\r\n";
        EXPECT_EQ(r.out, c.out + after) << c.line;
        EXPECT_EQ(r.err, "") << c.line;
    }
    struct refused {
        std::string line;
        std::string err;
    };
    const std::vector<refused> errors = {
        {"choice /c", "CHOICE: invalid choice switch syntax. Expected form: /C[:]choices\r\n"},
        {"choice /t:y", "CHOICE: invalid time-out switch syntax. Expected form /T[:]c,nn\r\n"},
        {"choice /t:y,100", "CHOICE: invalid time-out switch syntax. Expected form /T[:]c,nn\r\n"},
        {"choice /c:ab /t:y,5",
         "CHOICE: Timeout default not in specified (or default) choices.\r\n"},
        {"choice one /n two", "CHOICE: only one prompt string allowed. Expected Form:\r\n"
                              "CHOICE [/C[:]choices] [/N] [/S] [/T[:]c,nn] [text]\r\n"},
        {"choice /x", "Invalid switch - /x\r\n"},
    };
    for (const auto& e : errors) {
        process_result r = run_line(e.line, "y");
        EXPECT_EQ(r.err, e.err) << e.line;
        EXPECT_EQ(r.out, "") << e.line;
        EXPECT_EQ(r.exit_status, 255) << e.line;
    }
}

TEST_F(BatchFiles, ShiftMovesTheParametersDown) {
    struct shifting {
        int shifts;
        std::string out;
    };
    // SHIFT moves %0 as well: with the parameters 1 2 3, one shift gives %0 = 1, %1 = 2, %2 = 3
    // and an empty %3. Shifting past the end, as six times does, just leaves all of them empty.
    for (const auto& s :
         std::vector<shifting>{{0, "b-1-2-3"}, {1, "1-2-3-"}, {3, "3---"}, {6, "---"}}) {
        std::string lines;
        for (int k = 0; k < s.shifts; ++k) {
            lines += "shift\n";
        }
        EXPECT_EQ(batch(lines + "echo %0-%1-%2-%3\n", "1 2 3"), s.out + "\r\n") << s.shifts;
    }
    EXPECT_EQ(batch("echo [%1]\n", "\"two words\" x"), "[\"two words\"]\r\n");
}

TEST_F(BatchFiles, CallReturnsAndANamedBatchTakesTheCallersPlace) {
    tree.file("work/inner.bat", "@echo inner %1\n");
    EXPECT_EQ(batch("call inner x\necho back\ninner y\necho never\n"),
              "inner x\r\nback\r\ninner y\r\n");
    // CALL nests whatever runs the batch: another CALL, IF, FOR, or a batch
    // that is itself called; a batch that one of those names without CALL
    // takes its caller's place.
    tree.file("work/mid.bat", "@call inner m\n@echo mid back\n@inner n\n@echo mid never\n");
    // A batch's lines, and what it shows.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"call mid\necho back\n", "inner m\r\nmid back\r\ninner n\r\nback\r\n"},
        {"call call inner x\necho back\n", "inner x\r\nback\r\n"},
        {"call if a==a inner x\necho back\n", "inner x\r\nback\r\n"},
        {"if a==a call inner x\necho back\n", "inner x\r\nback\r\n"},
        {"for %%v in (a b) do call inner %%v\necho back\n", "inner a\r\ninner b\r\nback\r\n"},
        {"call for %%v in (a) do inner %%v\necho back\n", "inner a\r\nback\r\n"},
        {"call for %%v in (a b) do inner %%v\necho back\n", "inner a\r\ninner b\r\nback\r\n"},
        {"call lh /s inner x\necho back\n", "inner x\r\nback\r\n"},
        {"if a==a inner x\necho never\n", "inner x\r\n"},
        {"call echo x\ninner y\necho never\n", "x\r\ninner y\r\n"},
    };
    for (const auto& [lines, out] : cases) {
        EXPECT_EQ(batch(lines), out) << lines;
    }
    // A batch that calls itself without end is stopped, not left to crash.
    tree.file("work/loop.bat", "@call loop\n");
    process_result r = run_line("loop");
    EXPECT_TRUE(contains(r.err, "Batch files called too deeply")) << r.err;
    EXPECT_EQ(batch("goto nowhere\necho not run\n"), "");
    EXPECT_EQ(run_line("b").err, "Label not found\r\n");
}

TEST_F(BatchFiles, PauseWaitsForInputAndMissingBatchIsReported) {
    tree.file("work/p.bat", "@pause\n@echo went on\n");
    process_result r = run_line("p", "\n");
    EXPECT_EQ(r.out, "Press any key to continue . . .\r\nwent on\r\n");
    // A batch that deletes itself stops at its next line.
    tree.file("work/gone.bat", "@del gone.bat\n@echo not here\n");
    // Needs the lines to be fetched from disk as they are run: if the whole batch were read at the
    // start, its second line would still print.
    r = run_line("gone");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Batch file missing\r\n");
}

TEST_F(BatchFiles, ABatchThatRewritesItselfGoesOnWithWhatTheFileNowHolds) {
    // Each line is read from the file as it is then: the third line is the
    // new file's, whether it was written over in place (the same size, so
    // that only its times can tell) or put in the old one's place.
    struct way {
        std::string rewrite;
        bool changed_long_ago;
    };
    for (const auto& w : std::vector<way>{{"@type next.txt > self.bat", false},
                                          {"@type next.txt > self.bat", true},
                                          {"@copy next.txt self.bat > nul", false},
                                          {"@copy next.txt self.bat > nul", true}}) {
        tree.file("work/next.txt", "@echo off\n" + w.rewrite + "\n@echo new\n");
        const std::string self =
            tree.file("work/self.bat", "@echo off\n" + w.rewrite + "\n@echo old\n@echo tail\n");
        if (w.changed_long_ago) {
            const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, self.c_str(), times, 0), 0);
        }
        process_result r = run_line("self");
        EXPECT_EQ(r.out, "new\r\n") << w.rewrite << " " << w.changed_long_ago;
        EXPECT_EQ(r.err, "") << w.rewrite;
    }
    // A line added at the end while the batch runs is run too.
    tree.file("work/grow.bat", "@echo off\necho @echo added>> grow.bat\necho first\n");
    EXPECT_EQ(run_line("grow").out, "first\r\nadded\r\n");
}

} // namespace
} // namespace tovik::test
