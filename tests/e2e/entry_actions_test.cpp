// The entry actions: "." enters the directory on the row or shows the file
// through more, ".." goes to the parent with the cursor on the directory just
// left, "./" goes to the root.
#include <cstdio>
#include <ostream>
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

// A walk over the browser started in `directory`, from its first page on.
struct walk_case {
    std::string name;
    std::string directory;
    std::string first_page;
    std::vector<screen_step> steps;
};

// Named by its case in test output.
void PrintTo(const walk_case& c, std::ostream* os) {
    *os << c.name;
}

std::vector<std::string> window_of_big(int first_directory, int files) {
    std::vector<std::string> names;
    for (int k = first_directory; k < 25; ++k) {
        names.push_back(std::string("d").append(two_digits(k)));
    }
    for (int k = 0; k < files; ++k) {
        names.push_back(std::string("f").append(two_digits(k)));
    }
    return names;
}

std::vector<walk_case> walks() {
    const auto work_page = [](int row) { return directory_page(work_names, "c:\\work\\", row); };
    const auto root_page = [](int row) { return directory_page(root_names, "c:\\", row); };
    const auto second_window = [](int row) {
        return directory_page(window_of_big(20, 15), "c:\\big\\", row);
    };
    std::vector<std::string> first_window = window_of_big(0, 0);
    first_window.resize(20);
    return {
        {"DotEntersADirectoryAndDotDotComesBackToItsRow",
         "c:\\work",
         work_page(1),
         {{3, ".", directory_page({"inner.txt"}, "c:\\work\\sub\\", 1)}, {0, "..", work_page(3)}}},
        // 45 entries: the directory left stands on the second window.
        {"DotDotPagesForwardToTheWindowOfTheDirectoryLeft",
         "c:\\big",
         directory_page(first_window, "c:\\big\\", 1),
         {{0, "//", second_window(1)},
          {4, ".", directory_page({}, "c:\\big\\d22\\", 1)},
          {0, "..", second_window(4)}}},
        {"DotSlashListsTheRoot",
         "c:\\work\\docs",
         directory_page({"guide.txt"}, "c:\\work\\docs\\", 1),
         {{2, "./", root_page(1)}}},
        // Redrawn with the cursor on row 1, not on the row typed on.
        {"DotDotInTheRootOnlyShowsThePageAgain",
         "c:\\",
         root_page(1),
         {{3, "..", root_page(1)}, {5, "/q", ""}}},
        // The failed CD is cleared away; the prompt's record break shows a
        // blank behind the file, so the prompt stands one line further down.
        {"DotOnAFileShowsItThenTheSamePageOnItsRow",
         "c:\\work",
         work_page(1),
         {{6, ".", screen_of({"first line", "second line", "", hit_return_prompt}, 4, 19)},
          {0, "", work_page(6)}}},
    };
}

class EntryActionWalk : public EntryActions, public ::testing::WithParamInterface<walk_case> {};

TEST_P(EntryActionWalk, ShowsEachScreen) {
    const walk_case& c = GetParam();
    auto term = start(c.directory);
    ASSERT_TRUE(term->expect_screen(c.first_page));
    for (const screen_step& step : c.steps) {
        play(*term, step);
        ASSERT_FALSE(HasFatalFailure());
    }
}

INSTANTIATE_TEST_SUITE_P(Walks, EntryActionWalk, ::testing::ValuesIn(walks()),
                         [](const ::testing::TestParamInfo<walk_case>& p) { return p.param.name; });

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

// Ctrl-C at the view's "-- More --" ends the view as DOS ends MORE, with
// "^C" and no disk error; the browser then waits for Return as after any
// view.
TEST_F(EntryActions, CtrlCAtTheViewsPromptEndsTheViewWithoutADiskError) {
    auto term = start("c:\\work");
    ASSERT_TRUE(term->expect_screen(directory_page(work_names, "c:\\work\\", 1)));
    walk_to(*term, 4);
    term->enter(".");
    ASSERT_TRUE(term->wait_until([](const screen_snapshot& s) {
        return s.text_rows()[23] == "-- More --";
    })) << term->screen().picture();
    term->send_bytes("\x03");
    ASSERT_TRUE(term->wait_until([](const screen_snapshot& s) {
        return s.text_rows()[23] == "Tovik: hit Return.";
    })) << term->screen().picture();
    const auto rows = term->text_rows();
    EXPECT_EQ(rows[21], "-- More --^C") << term->screen().picture();
    EXPECT_EQ(term->output().find("Write fault"), std::string::npos) << term->screen().picture();
    term->enter("");
    ASSERT_TRUE(term->expect_screen(directory_page(work_names, "c:\\work\\", 4)));
}

} // namespace
} // namespace tovik::test
