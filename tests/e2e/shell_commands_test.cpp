// DOS command lines typed over a row: the first "/" stands for the row's
// entry, the line runs through the interpreter on a cleared screen, and the
// browser waits for Return before it shows the page again or lists the
// directory the command moved to.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_tree.h"
#include "terminal_screen.h"

namespace tovik::test {
namespace {

const std::string key_line = "{BR:Tovik V 1.00 ██ /=fname /q=quit /h=help /=down /u=up /x=exec "
                             "/r=refresh \"=same}";
const std::string prompt = "{R:Tovik: hit Return.}";

// The whole page: names on rows 2 onwards, the directory line, the key line,
// and the cursor at the start of `cursor_row`.
std::string page(const std::vector<std::string>& names, const std::string& directory,
                 int cursor_row) {
    std::string picture = "|" + std::string(79, '_') + "|\n";
    for (std::size_t k = 0; k < 20; ++k) {
        picture += k < names.size() ? "|__________ " + names[k] + "|\n" : "||\n";
    }
    picture += "||\n|Directory: " + directory + " option: |\n|" + key_line + "|\n";
    return picture + "cursor " + std::to_string(cursor_row) + ",1\n";
}

// A screen holding `shown` from line 1 on, the rest empty; a line "*"
// matches anything.
std::string screen_of(const std::vector<std::string>& shown, int cursor_row, int cursor_column) {
    std::string picture;
    for (std::size_t k = 0; k < 24; ++k) {
        if (k < shown.size()) {
            picture += shown[k] == "*" ? "*\n" : "|" + shown[k] + "|\n";
        } else {
            picture += "||\n";
        }
    }
    return picture + "cursor " + std::to_string(cursor_row) + "," + std::to_string(cursor_column) +
           "\n";
}

const std::vector<std::string> work_names = {"docs", "sub", "notes.txt", "readme.txt", "tool.sh"};
const std::vector<std::string> tmp_names = {"keep", "alpha.txt", "beta.txt", "old.txt", "zeta.txt"};

class ShellCommands : public ::testing::Test {
  protected:
    ShellCommands() {
        tree.dir("swap");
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

    std::unique_ptr<terminal_session> start(const std::string& directory) {
        return std::make_unique<terminal_session>(
            TOVIK_BINARY, std::vector<std::string>{directory},
            session_options().drive(tree.str()).in(tree.str() + "/work"));
    }

    // Return on each row from the cursor's down to `row`.
    static void walk_to(terminal_session& term, int row) {
        for (int next = term.screen().cursor_row + 1; next <= row; ++next) {
            term.enter("");
            ASSERT_TRUE(term.wait_until([next](const screen_snapshot& s) {
                return s.cursor_row == next;
            })) << term.screen().picture();
        }
    }

    temp_tree tree;
};

TEST_F(ShellCommands, DelOnARowRunsOnTheEntryAndTheSamePageComesBack) {
    auto term = start("c:\\tmp");
    ASSERT_TRUE(term->expect_screen(page(tmp_names, "c:\\tmp\\", 1)));
    walk_to(*term, 5);
    term->enter("del /");
    // The typed line without its "/", then the directory text with its
    // leading blank and the name; del itself says nothing.
    ASSERT_TRUE(term->expect_screen(screen_of({"{B:del  c:\\tmp\\old.txt}", "", prompt}, 3, 19)));
    EXPECT_FALSE(tree.exists("tmp/old.txt"));
    term->enter("");
    // The page is read again from the same listing, so old.txt stays until
    // the directory is read afresh.
    ASSERT_TRUE(term->expect_screen(page(tmp_names, "c:\\tmp\\", 5)));
    term->enter("/t");
    ASSERT_TRUE(
        term->expect_screen(page({"keep", "alpha.txt", "beta.txt", "zeta.txt"}, "c:\\tmp\\", 1)));
}

TEST_F(ShellCommands, ALineOnTheTopRowRunsExactlyAsTyped) {
    auto term = start("c:\\work");
    ASSERT_TRUE(term->expect_screen(page(work_names, "c:\\work\\", 1)));
    term->enter("echo hello /");
    // The bold line is ended, so the output starts on line 2; the prompt
    // record then ends the output's own line.
    ASSERT_TRUE(term->expect_screen(screen_of({"{B:echo hello /}", "hello /", "", prompt}, 4, 19)));
    term->enter("");
    ASSERT_TRUE(term->expect_screen(page(work_names, "c:\\work\\", 1)));
}

TEST_F(ShellCommands, AFailingCommandIsReportedByTheInterpreterAndTheBrowserGoesOn) {
    auto term = start("c:\\work");
    ASSERT_TRUE(term->expect_screen(page(work_names, "c:\\work\\", 1)));
    term->enter("nosuchcmd");
    ASSERT_TRUE(term->expect_screen(
        screen_of({"{B:nosuchcmd}", "Bad command or file name", "", prompt}, 4, 19)));
    term->enter("");
    ASSERT_TRUE(term->expect_screen(page(work_names, "c:\\work\\", 1)));
    // Still reading commands.
    walk_to(*term, 3);
    term->enter("/q");
    EXPECT_TRUE(term->expect_exit(0));
}

TEST_F(ShellCommands, CdOnADirectoryRowListsTheNewDirectory) {
    auto term = start("c:\\work");
    ASSERT_TRUE(term->expect_screen(page(work_names, "c:\\work\\", 1)));
    walk_to(*term, 2);
    term->enter("cd /");
    ASSERT_TRUE(term->expect_screen(screen_of({"{B:cd  c:\\work\\docs}", "", prompt}, 3, 19)));
    term->enter("");
    ASSERT_TRUE(term->expect_screen(page({"guide.txt"}, "c:\\work\\docs\\", 1)));
}

TEST_F(ShellCommands, ALineBeginningWithSlashRunsTheEntryItself) {
    auto term = start("c:\\work");
    ASSERT_TRUE(term->expect_screen(page(work_names, "c:\\work\\", 1)));
    walk_to(*term, 6);
    term->enter("/ x");
    // The echo follows the cleared screen's continued record, so its blank
    // shows in column 1; it is not ended, so the output goes on behind it.
    ASSERT_TRUE(term->expect_screen(screen_of({" {B:c:\\work\\tool.sh  x }<x>", prompt}, 2, 19)));
    term->enter("");
    ASSERT_TRUE(term->expect_screen(page(work_names, "c:\\work\\", 6)));
}

TEST_F(ShellCommands, SwitchesAfterTheEntryReachTheCommandAsTyped) {
    tree.file("tmp/notes.txt", "older notes\n");
    auto term = start("c:\\work");
    ASSERT_TRUE(term->expect_screen(page(work_names, "c:\\work\\", 1)));
    walk_to(*term, 4);
    // Without /y the copy would ask before it overwrites tmp\notes.txt.
    term->enter("copy / c:\\tmp /y");
    ASSERT_TRUE(term->expect_screen(screen_of(
        {"{B:copy  c:\\work\\notes.txt c:\\tmp /y}", "        1 file(s) copied", "", prompt}, 4,
        19)));
    EXPECT_EQ(tree.read("tmp/notes.txt"), "the notes\n");
    term->enter("");
    ASSERT_TRUE(term->expect_screen(page(work_names, "c:\\work\\", 4)));
}

TEST_F(ShellCommands, CtrlCEndsTheCommandButNotTheBrowser) {
    // Says when it is under way, so that the key surely meets the sleep; one
    // process that keeps the keyboard's default signals from prompt to sleep.
    auto slow = tree.file("slow.pl", "#!/usr/bin/perl\n$| = 1;\nprint 'waiting';\nsleep 30;\n"
                                     "print 'slept';\n");
    std::filesystem::permissions(slow, std::filesystem::perms(0755));
    auto term = start("c:\\work");
    ASSERT_TRUE(term->expect_screen(page(work_names, "c:\\work\\", 1)));
    term->enter("c:\\slow.pl");
    ASSERT_TRUE(term->expect_screen(screen_of({"{B:c:\\slow.pl}", "waiting"}, 2, 8)));
    term->send_bytes("\x03");
    // The terminal echoes the key behind the output, and the interpreter
    // ends that line as DOS does after a break.
    ASSERT_TRUE(
        term->expect_screen(screen_of({"{B:c:\\slow.pl}", "waiting^C", "", prompt}, 4, 19), 5s));
    EXPECT_TRUE(term->running());
    term->enter("");
    ASSERT_TRUE(term->expect_screen(page(work_names, "c:\\work\\", 1)));
}

} // namespace
} // namespace tovik::test
