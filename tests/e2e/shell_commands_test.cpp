// DOS command lines typed over a row: the first "/" stands for the row's
// entry, the line runs through the interpreter on a cleared screen, and the
// browser waits for Return before it shows the page again or lists the
// directory the command moved to.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

TEST_F(ShellCommands, DelOnARowRunsOnTheEntryAndTheSamePageComesBack) {
    auto term = start("c:\\tmp");
    ASSERT_TRUE(term->expect_screen(directory_page(tmp_names, "c:\\tmp\\", 1)));
    walk_to(*term, 5);
    term->enter("del /");
    // The typed line without its "/", then the directory text with its
    // leading blank and the name; del itself says nothing.
    ASSERT_TRUE(term->expect_screen(
        screen_of({"{B:del  c:\\tmp\\old.txt}", "", hit_return_prompt}, 3, 19)));
    EXPECT_FALSE(tree.exists("tmp/old.txt"));
    term->enter("");
    // The page is read again from the same listing, so old.txt stays until
    // the directory is read afresh.
    ASSERT_TRUE(term->expect_screen(directory_page(tmp_names, "c:\\tmp\\", 5)));
    term->enter("/t");
    ASSERT_TRUE(term->expect_screen(
        directory_page({"keep", "alpha.txt", "beta.txt", "zeta.txt"}, "c:\\tmp\\", 1)));
}

TEST_F(ShellCommands, ALineOnTheTopRowRunsExactlyAsTyped) {
    auto term = start("c:\\work");
    ASSERT_TRUE(term->expect_screen(directory_page(work_names, "c:\\work\\", 1)));
    term->enter("echo hello /");
    // The bold line is ended, so the output starts on line 2; the prompt
    // record then ends the output's own line.
    ASSERT_TRUE(term->expect_screen(
        screen_of({"{B:echo hello /}", "hello /", "", hit_return_prompt}, 4, 19)));
    term->enter("");
    ASSERT_TRUE(term->expect_screen(directory_page(work_names, "c:\\work\\", 1)));
}

TEST_F(ShellCommands, AFailingCommandIsReportedByTheInterpreterAndTheBrowserGoesOn) {
    auto term = start("c:\\work");
    ASSERT_TRUE(term->expect_screen(directory_page(work_names, "c:\\work\\", 1)));
    term->enter("nosuchcmd");
    ASSERT_TRUE(term->expect_screen(
        screen_of({"{B:nosuchcmd}", "Bad command or file name", "", hit_return_prompt}, 4, 19)));
    term->enter("");
    ASSERT_TRUE(term->expect_screen(directory_page(work_names, "c:\\work\\", 1)));
    // Still reading commands.
    walk_to(*term, 3);
    term->enter("/q");
    EXPECT_TRUE(term->expect_exit(0));
}

TEST_F(ShellCommands, CdOnADirectoryRowListsTheNewDirectory) {
    auto term = start("c:\\work");
    ASSERT_TRUE(term->expect_screen(directory_page(work_names, "c:\\work\\", 1)));
    walk_to(*term, 2);
    term->enter("cd /");
    ASSERT_TRUE(
        term->expect_screen(screen_of({"{B:cd  c:\\work\\docs}", "", hit_return_prompt}, 3, 19)));
    term->enter("");
    ASSERT_TRUE(term->expect_screen(directory_page({"guide.txt"}, "c:\\work\\docs\\", 1)));
}

TEST_F(ShellCommands, ALineBeginningWithSlashRunsTheEntryItself) {
    auto term = start("c:\\work");
    ASSERT_TRUE(term->expect_screen(directory_page(work_names, "c:\\work\\", 1)));
    walk_to(*term, 6);
    term->enter("/ x");
    // The echo follows the cleared screen's continued record, so its blank
    // shows in column 1; it is not ended, so the output goes on behind it.
    ASSERT_TRUE(term->expect_screen(
        screen_of({" {B:c:\\work\\tool.sh  x }<x>", hit_return_prompt}, 2, 19)));
    term->enter("");
    ASSERT_TRUE(term->expect_screen(directory_page(work_names, "c:\\work\\", 6)));
}

TEST_F(ShellCommands, SwitchesAfterTheEntryReachTheCommandAsTyped) {
    tree.file("tmp/notes.txt", "older notes\n");
    auto term = start("c:\\work");
    ASSERT_TRUE(term->expect_screen(directory_page(work_names, "c:\\work\\", 1)));
    walk_to(*term, 4);
    // Without /y the copy would ask before it overwrites tmp\notes.txt.
    term->enter("copy / c:\\tmp /y");
    ASSERT_TRUE(term->expect_screen(screen_of({"{B:copy  c:\\work\\notes.txt c:\\tmp /y}",
                                               "        1 file(s) copied", "", hit_return_prompt},
                                              4, 19)));
    EXPECT_EQ(tree.read("tmp/notes.txt"), "the notes\n");
    term->enter("");
    ASSERT_TRUE(term->expect_screen(directory_page(work_names, "c:\\work\\", 4)));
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

} // namespace
} // namespace tovik::test
