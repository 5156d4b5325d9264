// Directories the browser cannot name: one too long for the directory text,
// or any directory once the capture fails. The page then always belongs to
// the directory the browser stands in, so a command on a row acts on the
// entry that row shows.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screen_browser.h"
#include "temp_tree.h"
#include "terminal_screen.h"

namespace tovik::test {
namespace {

// Five names of 60 characters under work: C:\WORK\... is past what the
// directory text holds, and so is every directory below it.
std::string long_directory() {
    std::string path = "work";
    for (char c : {'a', 'b', 'c', 'd', 'e'}) {
        path += "/" + std::string(60, c);
    }
    return path;
}

class UnknownDirectory : public browser_test {
  protected:
    UnknownDirectory() {
        tree.private_dir("swap");
        tree.file(long_directory() + "/mine.txt", "mine\n");
        tree.file(long_directory() + "/x.txt", "parent's x\n");
        tree.file(long_directory() + "/sub/inner.txt");
        tree.file(long_directory() + "/sub/x.txt", "sub's x\n");
    }

    std::unique_ptr<terminal_session> start_in_long_directory() {
        return std::make_unique<terminal_session>(
            TOVIK_BINARY, std::vector<std::string>{},
            session_options().in(tree.str() + "/" + long_directory()).drive(tree.str()));
    }
};

TEST_F(UnknownDirectory, DelAfterCdIntoASubdirectoryDeletesTheEntryShown) {
    auto term = start_in_long_directory();
    ASSERT_TRUE(term->expect_screen(directory_page({"sub", "mine.txt", "x.txt"}, ".", 1)));
    walk_to(*term, 2);
    term->enter("cd /");
    ASSERT_TRUE(term->expect_screen(screen_of({"{B:cd  sub}", "", hit_return_prompt}, 3, 19)));
    term->enter("");
    // The subdirectory's own page, not the parent's kept up.
    ASSERT_TRUE(term->expect_screen(directory_page({"inner.txt", "x.txt"}, ".", 1)));
    walk_to(*term, 3);
    term->enter("del /");
    ASSERT_TRUE(term->expect_screen(screen_of({"{B:del  x.txt}", "", hit_return_prompt}, 3, 19)));
    EXPECT_FALSE(tree.exists(long_directory() + "/sub/x.txt"));
    EXPECT_EQ(tree.read(long_directory() + "/x.txt"), "parent's x\n");
    term->enter("");
    // A directory that cannot be named is always read afresh.
    ASSERT_TRUE(term->expect_screen(directory_page({"inner.txt"}, ".", 1)));
    // Back out, with the cursor on the directory left.
    term->enter("..");
    ASSERT_TRUE(term->expect_screen(directory_page({"sub", "mine.txt", "x.txt"}, ".", 2)));
    term->enter("/q");
    EXPECT_TRUE(term->expect_exit(0));
}

TEST_F(UnknownDirectory, LongOptionIsCutToTheWidthAndTheRowsStayInPlace) {
    tree.file(long_directory() + "/" + std::string(64, 'm') + ".txt");
    const std::string option = std::string(64, 'm') + ".*";
    auto term = std::make_unique<terminal_session>(
        TOVIK_BINARY, std::vector<std::string>{".", option},
        session_options().in(tree.str() + "/" + long_directory()).drive(tree.str()));
    // The directory line holds the option's last 59 characters in 80
    // columns; nothing wraps and the page does not scroll.
    ASSERT_TRUE(term->expect_screen(
        page_picture({std::string(64, 'm') + ".txt"},
                     "Directory: . option: " + option.substr(option.size() - 59), 1)));
    // Return walks onto the row the name stands on.
    term->enter("");
    ASSERT_TRUE(term->wait_for_output_tail("\x1b[1m"));
    term->type("x");
    EXPECT_TRUE(term->wait_until([](const screen_snapshot& s) {
        return s.cursor_row == 2 && s.cursor_column == 2 && s.cells[1][0].text == "x" &&
               s.cells[0][0].text == "_";
    })) << term->screen().picture();
}

// Directories the browser can name, where the page could still fall behind.
using PageAndDirectory = browser_test;

TEST_F(PageAndDirectory, DotIntoASubdirectoryOnceCSwapIsGoneNeverKeepsTheOldPage) {
    small_tree(tree);
    auto term = start("c:\\work");
    ASSERT_TRUE(term->expect_screen(
        directory_page({"bin", "sub", "alpha.txt", "readme.txt"}, "c:\\work\\", 1)));
    std::filesystem::remove_all(tree.path("swap"));
    walk_to(*term, 3);
    term->enter(".");
    // The capture fails: the browser no longer knows where it stands, and
    // must list again; the listing it would close is gone with C:\Swap, and
    // that ends the program. Nothing is shown from the directory entered.
    EXPECT_TRUE(term->expect_exit(135));
    // Line 1: the interpreter's word on the capture it could not write.
    EXPECT_TRUE(term->expect_screen(
        screen_of({"*", " Error closing file C:\\Swap\\Tovik.Tmp", "Return code 903"}, 5, 1)));
}

TEST_F(PageAndDirectory, AnEntryThatMovesTheBrowserBringsThePageOfWhereItNowStands) {
    // The entry run by "/" is not followed by a capture, yet it may move the
    // browser: the old page must then go.
    tree.private_dir("swap");
    tree.file("work/sub/inner.txt");
    auto mover = tree.file("work/mover.sh", "#!/bin/sh\nexec \"$COMSPEC\" /c cd sub\n");
    std::filesystem::permissions(mover, std::filesystem::perms(0755));
    auto term = start("c:\\work");
    ASSERT_TRUE(term->expect_screen(directory_page({"sub", "mover.sh"}, "c:\\work\\", 1)));
    walk_to(*term, 3);
    term->enter("/");
    ASSERT_TRUE(
        term->expect_screen(screen_of({" {B:c:\\work\\mover.sh}", hit_return_prompt}, 2, 19)));
    term->enter("");
    ASSERT_TRUE(term->expect_screen(directory_page({"inner.txt"}, "c:\\work\\sub\\", 1)));
}

} // namespace
} // namespace tovik::test
