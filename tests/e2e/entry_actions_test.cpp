// The entry actions: "." enters the directory on the row or shows the file
// through more, ".." goes to the parent with the cursor on the directory just
// left, "./" goes to the root.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screen_browser.h"
#include "temp_tree.h"
#include "terminal_screen.h"

namespace tovik::test {
namespace {

std::string two_digits(int k) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", k);
    return text;
}

const std::vector<std::string> work_names = {"docs", "sub", "long.txt", "notes.txt", "readme.txt"};
const std::vector<std::string> root_names = {"big", "swap", "tmp", "work"};

class EntryActions : public browser_test {
  protected:
    EntryActions() {
        tree.private_dir("swap");
        tree.file("work/docs/guide.txt", "guide\n");
        tree.file("work/sub/inner.txt", "inner\n");
        tree.file("work/notes.txt", "the notes\n");
        tree.file("work/readme.txt", "first line\nsecond line\n");
        std::string long_text;
        for (int k = 1; k <= 60; ++k) {
            long_text += "line " + two_digits(k) + "\n";
        }
        tree.file("work/long.txt", long_text);
        tree.file("tmp/old.txt", "old\n");
        // 45 entries: the directories d20 to d24 stand on the second window.
        for (int k = 0; k < 25; ++k) {
            tree.dir("big/d" + two_digits(k));
        }
        for (int k = 0; k < 20; ++k) {
            tree.file("big/f" + two_digits(k));
        }
    }
};

TEST_F(EntryActions, DotEntersADirectoryAndDotDotComesBackToItsRow) {
    auto term = start("c:\\work");
    ASSERT_TRUE(term->expect_screen(directory_page(work_names, "c:\\work\\", 1)));
    walk_to(*term, 3);
    term->enter(".");
    ASSERT_TRUE(term->expect_screen(directory_page({"inner.txt"}, "c:\\work\\sub\\", 1)));
    term->enter("..");
    ASSERT_TRUE(term->expect_screen(directory_page(work_names, "c:\\work\\", 3)));
}

TEST_F(EntryActions, DotDotPagesForwardToTheWindowOfTheDirectoryLeft) {
    std::vector<std::string> second_window;
    for (int k = 20; k < 25; ++k) {
        second_window.push_back("d" + two_digits(k));
    }
    for (int k = 0; k < 15; ++k) {
        second_window.push_back("f" + two_digits(k));
    }
    auto term = start("c:\\big");
    ASSERT_TRUE(term->wait_until(
        [](const screen_snapshot& s) { return s.text_rows()[22].starts_with("Directory:"); }));
    term->enter("//");
    ASSERT_TRUE(term->expect_screen(directory_page(second_window, "c:\\big\\", 1)));
    walk_to(*term, 4);
    term->enter(".");
    ASSERT_TRUE(term->expect_screen(directory_page({}, "c:\\big\\d22\\", 1)));
    term->enter("..");
    ASSERT_TRUE(term->expect_screen(directory_page(second_window, "c:\\big\\", 4)));
}

TEST_F(EntryActions, DotSlashListsTheRoot) {
    auto term = start("c:\\work\\docs");
    ASSERT_TRUE(term->expect_screen(directory_page({"guide.txt"}, "c:\\work\\docs\\", 1)));
    walk_to(*term, 2);
    term->enter("./");
    ASSERT_TRUE(term->expect_screen(directory_page(root_names, "c:\\", 1)));
}

TEST_F(EntryActions, DotDotInTheRootOnlyShowsThePageAgain) {
    auto term = start("c:\\");
    ASSERT_TRUE(term->expect_screen(directory_page(root_names, "c:\\", 1)));
    walk_to(*term, 3);
    term->enter("..");
    // Redrawn with the cursor on row 1, not on the row typed on.
    ASSERT_TRUE(term->expect_screen(directory_page(root_names, "c:\\", 1)));
    walk_to(*term, 5);
    term->enter("/q");
    EXPECT_TRUE(term->expect_exit(0));
}

TEST_F(EntryActions, DotOnAFileShowsItThenTheSamePageOnItsRow) {
    auto term = start("c:\\work");
    ASSERT_TRUE(term->expect_screen(directory_page(work_names, "c:\\work\\", 1)));
    walk_to(*term, 6);
    term->enter(".");
    // The failed CD is cleared away; the prompt's record break shows a blank
    // behind the file, so the prompt stands one line further down.
    ASSERT_TRUE(term->expect_screen(
        screen_of({"first line", "second line", "", hit_return_prompt}, 4, 19)));
    term->enter("");
    ASSERT_TRUE(term->expect_screen(directory_page(work_names, "c:\\work\\", 6)));
}

TEST_F(EntryActions, EndOfInputAtTheViewPromptEndsTheProgram) {
    auto term = start("c:\\work");
    ASSERT_TRUE(term->expect_screen(directory_page(work_names, "c:\\work\\", 1)));
    walk_to(*term, 5);
    term->enter(".");
    ASSERT_TRUE(term->expect_screen(screen_of({"the notes", "", hit_return_prompt}, 3, 19)));
    term->send_bytes("\x1a\r");
    EXPECT_TRUE(term->expect_exit(0));
    // Cleared, one blank on line 2, and the cursor two lines below it.
    EXPECT_TRUE(term->expect_screen(screen_of({}, 4, 1)));
}

TEST_F(EntryActions, ALongFileIsShownOneScreenAtATime) {
    auto term = start("c:\\work");
    ASSERT_TRUE(term->expect_screen(directory_page(work_names, "c:\\work\\", 1)));
    walk_to(*term, 4);
    term->enter(".");
    std::vector<std::string> first_screen;
    for (int k = 1; k <= 23; ++k) {
        first_screen.push_back("line " + two_digits(k));
    }
    first_screen.push_back("-- More --");
    ASSERT_TRUE(term->expect_screen(screen_of(first_screen, 24, 11)));
    term->send_bytes(" ");
    ASSERT_TRUE(term->wait_until([](const screen_snapshot& s) {
        return s.text_rows()[22] == "line 46" && s.text_rows()[23] == "-- More --";
    })) << term->screen().picture();
    term->send_bytes(" ");
    ASSERT_TRUE(term->wait_until([](const screen_snapshot& s) {
        return s.text_rows()[23] == "Tovik: hit Return.";
    })) << term->screen().picture();
    EXPECT_EQ(term->text_rows()[21], "line 60");
    term->enter("");
    ASSERT_TRUE(term->expect_screen(directory_page(work_names, "c:\\work\\", 4)));
}

} // namespace
} // namespace tovik::test
