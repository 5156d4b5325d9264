// DOS command lines typed over a row: the first "/" stands for the row's
// entry, the line runs through the interpreter on a cleared screen, and the
// browser waits for Return before it shows the page again or lists the
// directory the command moved to.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <vterm.h>

#include "screen_browser.h"
#include "temp_tree.h"
#include "terminal_screen.h"

namespace tovik::test {
namespace {

const std::vector<std::string> work_names = {"docs", "sub", "notes.txt", "readme.txt", "tool.sh"};
const std::vector<std::string> tmp_names = {"keep", "alpha.txt", "beta.txt", "old.txt", "zeta.txt"};

class ShellCommands : public browser_test {
  protected:
    ShellCommands() {
        tree.private_dir("swap");
        tree.dir("work/docs");
        tree.file("work/docs/guide.txt", "guide\n");
        tree.dir("work/sub");
        tree.file("work/notes.txt", "the notes\n");
        tree.file("work/readme.txt", "read me\n");
        // Prints its arguments and no line end.
        auto tool = tree.file("work/tool.sh", "#!/bin/sh\nprintf '<%s>' \"$@\"\n");
        std::filesystem::permissions(tool, std::filesystem::perms(0755));
        tree.dir("tmp/keep");
        for (const char* name : {"alpha.txt", "beta.txt", "old.txt", "zeta.txt"}) {
            tree.file(std::string("tmp/") + name, name);
        }
    }
};

// A file of the tree and what it holds once a line has run; no content:
// the file is gone.
struct file_after {
    std::string path;
    std::optional<std::string> content;
};

// A step of the session and the files it leaves.
struct action {
    screen_step step;
    std::vector<file_after> files = {};
};

// A session started in `directory` over the tree with `extra_files` added,
// from its first page on.
struct session_case {
    std::string name;
    std::string directory;
    std::string first_page;
    std::vector<action> actions;
    std::vector<std::pair<std::string, std::string>> extra_files = {};
};

// Named by its case in test output.
void PrintTo(const session_case& c, std::ostream* os) {
    *os << c.name;
}

std::vector<session_case> sessions() {
    const auto work_page = [](int row) { return directory_page(work_names, "c:\\work\\", row); };
    const auto tmp_page = [](int row) { return directory_page(tmp_names, "c:\\tmp\\", row); };
    return {
        // The typed line without its "/", then the directory text with its
        // leading blank and the name; del itself says nothing. The page is
        // read again from the same listing, so old.txt stays until the
        // directory is read afresh.
        {"DelOnARowRunsOnTheEntryAndTheSamePageComesBack",
         "c:\\tmp",
         tmp_page(1),
         {{{5, "del /", screen_of({"{B:del  c:\\tmp\\old.txt}", "", hit_return_prompt}, 3, 19)},
           {{"tmp/old.txt", std::nullopt}}},
          {{0, "", tmp_page(5)}},
          {{0, "/t",
            directory_page({"keep", "alpha.txt", "beta.txt", "zeta.txt"}, "c:\\tmp\\", 1)}}}},
        // The bold line is ended, so the output starts on line 2; the prompt
        // record then ends the output's own line.
        {"ALineOnTheTopRowRunsExactlyAsTyped",
         "c:\\work",
         work_page(1),
         {{{0, "echo hello /",
            screen_of({"{B:echo hello /}", "hello /", "", hit_return_prompt}, 4, 19)}},
          {{0, "", work_page(1)}}}},
        // Still reading commands after it.
        {"AFailingCommandIsReportedByTheInterpreterAndTheBrowserGoesOn",
         "c:\\work",
         work_page(1),
         {{{0, "nosuchcmd",
            screen_of({"{B:nosuchcmd}", "Bad command or file name", "", hit_return_prompt}, 4,
                      19)}},
          {{0, "", work_page(1)}},
          {{3, "/q", ""}}}},
        {"CdOnADirectoryRowListsTheNewDirectory",
         "c:\\work",
         work_page(1),
         {{{2, "cd /", screen_of({"{B:cd  c:\\work\\docs}", "", hit_return_prompt}, 3, 19)}},
          {{0, "", directory_page({"guide.txt"}, "c:\\work\\docs\\", 1)}}}},
        // The echo follows the cleared screen's continued record, so its blank
        // shows in column 1; it is not ended, so the output goes on behind it.
        {"ALineBeginningWithSlashRunsTheEntryItself",
         "c:\\work",
         work_page(1),
         {{{6, "/ x", screen_of({" {B:c:\\work\\tool.sh  x }<x>", hit_return_prompt}, 2, 19)}},
          {{0, "", work_page(6)}}}},
        // A batch file's row: "/" runs it through the interpreter with the
        // words typed after it as its parameters.
        {"ASlashOnABatchFilesRowRunsItWithItsParameters",
         "c:\\work",
         directory_page({"docs", "sub", "notes.txt", "readme.txt", "t.bat", "tool.sh"},
                        "c:\\work\\", 1),
         {{{6, "/ a b",
            screen_of({" {B:c:\\work\\t.bat  a b }got a b  c:\\work\\t.bat", "", hit_return_prompt},
                      3, 19)}}},
         {{"work/t.bat", "@echo off\r\necho got %1 %2 %3 %0\r\nif errorlevel 1 goto end\r\n"}}},
        // "/t" re-reads only as the whole line: with more after it, it runs
        // the entry like any line that begins with "/".
        {"SlashTWithTextAfterItRunsTheEntryRatherThanReReading",
         "c:\\work",
         work_page(1),
         {{{6, "/t x", screen_of({" {B:c:\\work\\tool.sh t x }<t><x>", hit_return_prompt}, 2, 19)}},
          {{0, "", work_page(6)}},
          {{0, "/tx", screen_of({" {B:c:\\work\\tool.sh tx }<tx>", hit_return_prompt}, 2, 19)}},
          {{0, "", work_page(6)}}}},
        // Without /y the copy would ask before it overwrites tmp\notes.txt.
        {"SwitchesAfterTheEntryReachTheCommandAsTyped",
         "c:\\work",
         work_page(1),
         {{{4, "copy / c:\\tmp /y",
            screen_of({"{B:copy  c:\\work\\notes.txt c:\\tmp /y}", "        1 file(s) copied", "",
                       hit_return_prompt},
                      4, 19)},
           {{"tmp/notes.txt", "the notes\n"}}},
          {{0, "", work_page(4)}}},
         {{"tmp/notes.txt", "older notes\n"}}},
    };
}

class ShellCommandSession : public ShellCommands,
                            public ::testing::WithParamInterface<session_case> {};

TEST_P(ShellCommandSession, ShowsEachScreen) {
    const session_case& c = GetParam();
    for (const auto& [path, content] : c.extra_files) {
        tree.file(path, content);
    }
    auto term = start(c.directory);
    ASSERT_TRUE(term->expect_screen(c.first_page));
    for (const action& a : c.actions) {
        play(*term, a.step);
        ASSERT_FALSE(HasFatalFailure());
        for (const file_after& f : a.files) {
            if (f.content) {
                EXPECT_EQ(tree.read(f.path), *f.content) << f.path;
            } else {
                EXPECT_FALSE(tree.exists(f.path)) << f.path;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, ShellCommandSession, ::testing::ValuesIn(sessions()),
                         [](const ::testing::TestParamInfo<session_case>& p) {
                             return p.param.name;
                         });

TEST_F(ShellCommands, KeysTypedWhileACommandRunsAreEchoedOnce) {
    // Runs until the test lets it end, so that the keys surely come while it
    // runs.
    auto waiting = tree.file("waiting.sh", "#!/bin/sh\necho waiting\nwhile [ ! -e '" + tree.str() +
                                               "/go' ]; do sleep 0.02; done\n");
    std::filesystem::permissions(waiting, std::filesystem::perms(0755));
    auto term = start("c:\\work");
    ASSERT_TRUE(term->expect_screen(directory_page(work_names, "c:\\work\\", 1)));
    term->enter("c:\\waiting.sh");
    ASSERT_TRUE(term->expect_screen(screen_of({"{B:c:\\waiting.sh}", "waiting"}, 3, 1)));
    // The terminal echoes them under the output as they are typed.
    term->type("xyz");
    ASSERT_TRUE(term->expect_screen(screen_of({"{B:c:\\waiting.sh}", "waiting", "xyz"}, 3, 4)));
    tree.file("go");
    // The browser reads them at its prompt without showing them again.
    ASSERT_TRUE(term->expect_screen(
        screen_of({"{B:c:\\waiting.sh}", "waiting", "xyz", hit_return_prompt}, 4, 19)));
    term->enter("");
    ASSERT_TRUE(term->expect_screen(directory_page(work_names, "c:\\work\\", 1)));
    const std::string& out = term->output();
    EXPECT_EQ(out.find("xyz"), out.rfind("xyz")) << out;
    // Keys typed at the prompt itself are echoed by the browser, as ever.
    term->type("ab");
    EXPECT_TRUE(term->wait_until([](const screen_snapshot& s) {
        return s.text_rows()[0].starts_with("ab________") && s.cursor_column == 3;
    })) << term->screen().picture();
}

TEST_F(ShellCommands, CtrlCEndsTheCommandButNotTheBrowser) {
    // Says when it is under way, so that the key surely meets the sleep; one
    // process that keeps the keyboard's default signals from prompt to sleep.
    auto slow = tree.file("slow.pl", "#!/usr/bin/perl\n$| = 1;\nprint 'waiting';\nsleep 30;\n"
                                     "print 'slept';\n");
    std::filesystem::permissions(slow, std::filesystem::perms(0755));
    auto term = start("c:\\work");
    ASSERT_TRUE(term->expect_screen(directory_page(work_names, "c:\\work\\", 1)));
    term->enter("c:\\slow.pl");
    ASSERT_TRUE(term->expect_screen(screen_of({"{B:c:\\slow.pl}", "waiting"}, 2, 8)));
    term->send_bytes("\x03");
    // The terminal echoes the key behind the output, and the interpreter
    // ends that line as DOS does after a break.
    ASSERT_TRUE(term->expect_screen(
        screen_of({"{B:c:\\slow.pl}", "waiting^C", "", hit_return_prompt}, 4, 19), 5s));
    EXPECT_TRUE(term->running());
    term->enter("");
    ASSERT_TRUE(term->expect_screen(directory_page(work_names, "c:\\work\\", 1)));
}

// A line without "/" gets the row's entry at its end: a command that then
// names more than it takes refuses the line and touches neither file.
TEST_F(ShellCommands, ACommandGivenTheRowsEntryBesideItsOwnRefusesTheLine) {
    tree.file("tmp/old.bak", "old");
    tree.file("tmp/keep.txt", "keep");
    auto term = start("c:\\tmp");
    const std::vector<std::string> names = {"keep",    "alpha.txt", "beta.txt", "keep.txt",
                                            "old.bak", "old.txt",   "zeta.txt"};
    ASSERT_TRUE(term->expect_screen(directory_page(names, "c:\\tmp\\", 1)));
    play(*term, {5, "del *.bak",
                 screen_of({"{B:del *.bak c:\\tmp\\keep.txt}",
                            "Too many parameters - c:\\tmp\\keep.txt", "", hit_return_prompt},
                           4, 19)});
    EXPECT_EQ(tree.read("tmp/old.bak"), "old");
    EXPECT_EQ(tree.read("tmp/keep.txt"), "keep");
    play(*term, {0, "", directory_page(names, "c:\\tmp\\", 5)});
}

TEST_F(ShellCommands, TheInterpreterStartedFromRowOneEditsAndRecallsLines) {
    auto term = start("c:\\work");
    ASSERT_TRUE(term->expect_screen(directory_page(work_names, "c:\\work\\", 1)));
    // Each line is typed once its prompt is drawn: typed earlier, it would
    // show above the prompt, or be read by the line before.
    term->enter("command");
    ASSERT_TRUE(term->expect_screen(screen_of({"{B:command}", "C:\\work>"}, 2, 9)));
    term->enter("echo first");
    ASSERT_TRUE(term->expect_screen(
        screen_of({"{B:command}", "C:\\work>echo first", "first", "", "C:\\work>"}, 5, 9)));
    // Up recalls the line, Left and a typed character edit it.
    term->press(VTERM_KEY_UP);
    term->press(VTERM_KEY_LEFT);
    term->type("X");
    term->press(VTERM_KEY_ENTER);
    // The next prompt stands below a blank line, as on DOS.
    ASSERT_TRUE(term->expect_screen(screen_of({"{B:command}", "C:\\work>echo first", "first", "",
                                               "C:\\work>echo firsXt", "firsXt", "", "C:\\work>"},
                                              8, 9)));
    term->enter("exit");
    ASSERT_TRUE(term->expect_screen(
        screen_of({"{B:command}", "C:\\work>echo first", "first", "", "C:\\work>echo firsXt",
                   "firsXt", "", "C:\\work>exit", "", hit_return_prompt},
                  10, 19)));
    term->enter("");
    ASSERT_TRUE(term->expect_screen(directory_page(work_names, "c:\\work\\", 1)));
}

// A line typed again straight after itself is kept once in the history,
// whether typed or recalled; the same line after another is kept again.
TEST_F(ShellCommands, TheInterpreterKeepsALineTypedTwiceInARowOnce) {
    auto term = start("c:\\work");
    ASSERT_TRUE(term->expect_screen(directory_page(work_names, "c:\\work\\", 1)));
    term->enter("command");
    ASSERT_TRUE(term->expect_screen(screen_of({"{B:command}", "C:\\work>"}, 2, 9)));
    std::vector<std::string> shown = {"{B:command}"};
    auto run = [&](const std::string& line, const std::string& output) {
        shown.push_back("C:\\work>" + line);
        shown.push_back(output);
        shown.push_back(""); // the next prompt stands below a blank line
        term->enter(line);
        std::vector<std::string> now = shown;
        now.push_back("C:\\work>");
        return term->expect_screen(screen_of(now, static_cast<int>(now.size()), 9));
    };
    ASSERT_TRUE(run("echo one", "one"));
    ASSERT_TRUE(run("echo two", "two"));
    ASSERT_TRUE(run("echo two", "two"));
    // Up and Return: the same line once more, from the history.
    term->press(VTERM_KEY_UP);
    ASSERT_TRUE(term->wait_until([](const screen_snapshot& s) {
        return s.text_rows()[static_cast<std::size_t>(s.cursor_row - 1)] == "C:\\work>echo two";
    })) << term->screen().picture();
    shown.push_back("C:\\work>echo two");
    shown.push_back("two");
    shown.push_back("");
    term->press(VTERM_KEY_ENTER);
    // The next line is typed once its prompt is drawn.
    std::vector<std::string> prompted = shown;
    prompted.push_back("C:\\work>");
    ASSERT_TRUE(term->expect_screen(screen_of(prompted, static_cast<int>(prompted.size()), 9)));
    ASSERT_TRUE(run("echo one", "one"));
    // F7 lists the history, oldest first.
    term->press(VTERM_KEY_FUNCTION(7));
    std::vector<std::string> listed = shown;
    listed.push_back("C:\\work>");
    for (const char* entry : {"1: echo one", "2: echo two", "3: echo one"}) {
        listed.push_back(entry);
    }
    listed.push_back("C:\\work>");
    EXPECT_TRUE(term->expect_screen(screen_of(listed, static_cast<int>(listed.size()), 9)));
}

} // namespace
} // namespace tovik::test
