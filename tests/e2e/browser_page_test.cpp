// The browser's pages on the terminal: the first page of a directory, the
// windows of a long listing, redisplay, re-reading, and the help screen.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "screen_browser.h"
#include "temp_tree.h"
#include "terminal_screen.h"

namespace tovik::test {
namespace {

// The blank after "option:" is where an option would stand; tests that start the browser without
// one expect this line.
const char* const work_line = "Directory: c:\\work\\ option: ";

// Two directories and two files, one of them spelt in capitals on the host.
void mixed_case_tree(temp_tree& tree) {
    // The browser writes its listing to a file in swap and ends with an error when it cannot open
    // it there, so even a test of an empty directory needs this one.
    tree.private_dir("swap");
    // Made in the reverse of the order expected on the page, sub before bin and readme before
    // Alpha, so the order shown cannot simply be that of creation.
    tree.dir("work/sub");
    tree.dir("work/bin");
    tree.file("work/readme.txt", "read me\n");
    tree.file("work/Alpha.TXT");
}

TEST(BrowserPage, FirstPageListsDirectoriesFirstInLowerCase) {
    temp_tree tree;
    mixed_case_tree(tree);
    terminal_session term(TOVIK_BINARY, {"c:\\work"}, browser_in(tree));
    // Names begin on row 2, since row 1 is an input line without a name. Four names fill rows 2 to
    // 5, and the directory and key lines stay on rows 23 and 24 however few names there are.
    EXPECT_TRUE(term.expect_screen(R"(
        |_______________________________________________________________________________|
        |__________ bin|
        |__________ sub|
        |__________ alpha.txt|
        |__________ readme.txt|
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        |Directory: c:\work\ option: |
        |{BR:Tovik V 1.00 ██ /=fname /q=quit /h=help /=down /u=up /x=exec /r=refresh "=same}|
        cursor 1,1
    )"));
}

// A page whose line 22 holds `note`.
std::string page_with_note(const std::vector<std::string>& names, std::string_view directory_line,
                           const std::string& note) {
    std::string picture = page_picture(names, directory_line);
    std::size_t line = 0;
    for (int k = 1; k < 22; ++k) {
        line = picture.find('\n', line) + 1;
    }
    return picture.replace(line, 2, "|" + note + "|");
}

// A start the interpreter refused keeps its message on line 22 of the page
// it leads to: the empty page of an option DIR refused, or the directory the
// browser started in after a CD that failed, are not taken for what was
// asked. A pattern that matches nothing is no error.
TEST(BrowserPage, TheInterpretersRefusalOfTheStartStaysOnLine22) {
    const std::vector<std::string> all = {"bin", "sub", "alpha.txt", "readme.txt"};
    struct refusal_case {
        std::vector<std::string> args;
        std::vector<std::string> names;
        std::string directory_line;
        std::string note;
    };
    const std::vector<refusal_case> cases = {
        {{".", "/z"}, {}, "Directory: c:\\work\\ option: /z", "Invalid switch - /z"},
        {{".", "x y"}, {}, "Directory: c:\\work\\ option:x y", "Too many parameters - y"},
        {{"nosuchdir"}, all, work_line, "Invalid directory"},
        {{"-v"}, all, work_line, "Invalid directory"},
        {{"a", "b", "c"}, {}, "Directory: c:\\work\\ option:b", "Invalid directory"},
        {{".", "nomatch*.zz"}, {}, "Directory: c:\\work\\ option:nomatch*.zz", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        temp_tree tree;
        small_tree(tree);
        terminal_session term(TOVIK_BINARY, c.args, browser_in(tree));
        const std::string page = page_with_note(c.names, c.directory_line, c.note);
        ASSERT_TRUE(term.expect_screen(page));
        // The page drawn again still says it.
        walk_to(term, static_cast<int>(c.names.size()) + 1);
        ASSERT_TRUE(answer(term, ""));
        EXPECT_TRUE(term.expect_screen(page));
    }
}

TEST(BrowserPage, AnEmptyDirectoryShowsOnlyTheFrameOfThePage) {
    temp_tree tree;
    tree.private_dir("swap");
    tree.dir("work");
    terminal_session term(TOVIK_BINARY, {"c:\\work"}, browser_in(tree));
    EXPECT_TRUE(term.expect_screen(R"(
        |_______________________________________________________________________________|
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        ||
        |Directory: c:\work\ option: |
        |{BR:Tovik V 1.00 ██ /=fname /q=quit /h=help /=down /u=up /x=exec /r=refresh "=same}|
        cursor 1,1
    )"));
    // Return on the only row shows the same page again.
    ASSERT_TRUE(answer(term, ""));
    // The page looks the same before and after Return, so the picture alone cannot show that the
    // browser has answered. A prompt ends by switching bold on, so the test waits for that
    // sequence at the end of the output before it compares.
    EXPECT_TRUE(term.wait_for_output_tail("\x1b[1m"));
    EXPECT_TRUE(term.expect_screen(page_picture({}, work_line)));
}

TEST(BrowserPage, AnOptionNarrowsTheListingAndStandsOnTheDirectoryLine) {
    temp_tree tree;
    mixed_case_tree(tree);
    // The pattern drops both directories and still finds Alpha.TXT, although its extension is in
    // capitals on the host. The option follows "option:" directly, in place of the blank.
    terminal_session term(TOVIK_BINARY, {".", "*.txt"}, browser_in(tree));
    EXPECT_TRUE(term.expect_screen(
        page_picture({"alpha.txt", "readme.txt"}, "Directory: c:\\work\\ option:*.txt")));
}

TEST(BrowserPage, FortyFiveNamesMakeThreeWindows) {
    temp_tree tree;
    long_tree(tree);
    terminal_session term(TOVIK_BINARY, {"c:\\work"}, browser_in(tree));
    // A window holds 20 names, on rows 2 to 21, so 45 names split into 20, 20 and 5.
    EXPECT_TRUE(term.expect_screen(page_picture(numbered(0, 19), work_line)));

    ASSERT_TRUE(answer(term, "//"));
    EXPECT_TRUE(term.expect_screen(page_picture(numbered(20, 39), work_line)));

    // The last window: five names, rows 7 to 21 empty.
    ASSERT_TRUE(answer(term, "//"));
    EXPECT_TRUE(term.expect_screen(page_picture(numbered(40, 44), work_line)));

    // Back from the last window is the window before it, then the first.
    ASSERT_TRUE(answer(term, "/u"));
    // Going back moves by whole windows: from names 40 to 44 it shows 20 to 39, not the 20 names
    // that end the list, 25 to 44.
    EXPECT_TRUE(term.expect_screen(page_picture(numbered(20, 39), work_line)));
    ASSERT_TRUE(answer(term, "/u"));
    EXPECT_TRUE(term.expect_screen(page_picture(numbered(0, 19), work_line)));
    ASSERT_TRUE(answer(term, "/u"));
    // There is no window before the first, so "/u" leaves names 0 to 19 on display. The picture
    // does not change, hence the wait for the new prompt.
    EXPECT_TRUE(term.wait_for_output_tail("\x1b[1m"));
    EXPECT_TRUE(term.expect_screen(page_picture(numbered(0, 19), work_line)));
}

TEST(BrowserPage, RedisplayDrawsThePageAgainWithTheCursorOnRowOne) {
    temp_tree tree;
    mixed_case_tree(tree);
    terminal_session term(TOVIK_BINARY, {"c:\\work"}, browser_in(tree));
    const auto first_page = page_picture({"bin", "sub", "alpha.txt", "readme.txt"}, work_line);
    ASSERT_TRUE(term.expect_screen(first_page));
    // Two empty lines bring the cursor to row 3 first, so that finding it on row 1 afterwards is
    // the work of the redraw. The x typed after "/r" does not keep the command from being
    // recognized.
    ASSERT_TRUE(answer(term, ""));
    ASSERT_TRUE(answer(term, ""));
    // Typed on row 3, over the input field of "sub"; the redraw erases it.
    ASSERT_TRUE(answer(term, "/rx"));
    EXPECT_TRUE(term.wait_for_output_tail("\x1b[1m"));
    EXPECT_TRUE(term.expect_screen(first_page));
}

TEST(BrowserPage, ReReadingShowsANameAddedMeanwhile) {
    temp_tree tree;
    mixed_case_tree(tree);
    terminal_session term(TOVIK_BINARY, {"c:\\work"}, browser_in(tree));
    // The first page has to be complete before new.txt is created; otherwise the listing written
    // at the start might already contain the name, and the check after "/r" would fail.
    ASSERT_TRUE(
        term.expect_screen(page_picture({"bin", "sub", "alpha.txt", "readme.txt"}, work_line)));
    tree.file("work/new.txt");
    // A redisplay reads the listing file again, not the directory.
    ASSERT_TRUE(answer(term, "/r"));
    EXPECT_TRUE(term.wait_for_output_tail("\x1b[1m"));
    EXPECT_TRUE(
        term.expect_screen(page_picture({"bin", "sub", "alpha.txt", "readme.txt"}, work_line)));
    ASSERT_TRUE(answer(term, "/t"));
    // Here the picture itself proves the re-reading, as it differs from the page before: new.txt
    // takes its sorted place between alpha.txt and readme.txt, and the cursor is on row 1.
    EXPECT_TRUE(term.expect_screen(
        page_picture({"bin", "sub", "alpha.txt", "new.txt", "readme.txt"}, work_line)));
}

TEST(BrowserPage, HelpScreenWaitsForReturnAndGivesThePageBack) {
    temp_tree tree;
    mixed_case_tree(tree);
    terminal_session term(TOVIK_BINARY, {"c:\\work"}, browser_in(tree));
    ASSERT_TRUE(answer(term, "/h"));
    // The prompt "Hit Return." is on row 18 and the cursor waits at the start of the row below it,
    // not on an input line of the page.
    EXPECT_TRUE(term.expect_screen(R"(
        | {R:Tovik V 1.00 Help.}|
        ||
        |The following commands are recognized at the beginning of each line:|
        |{B:/q}=quit Tovik|
        |{B://}=forward one page, {B:/u}= backward one page,|
        |{B:/r}=redisplay current page|
        |{B:/t}=read the directory (update the list), |
        |{B:/b[pattern]}=go to the bottom or search for pattern|
        |{B:"}=repeat the last command, {B:/'}=go to the last line|
        |You use {B:Return} key to move from top to bottom or execute a command.|
        |You can put {B:/} anywhere to signify filename.|
        |In the 1-st line {B:/} is not active.|
        |There are tree commands {B:. .. ./} to enter the directory or view the file,|
        |to jump to parent or root directory respectively.|
        |{B:,} in the first column is a command to up one line.|
        |You can specify an option for Tovik: {B:tovik . n*.e} or {B:tovik . /ah}|
        ||
        |{R:Hit Return.}|
        ||
        ||
        ||
        ||
        ||
        ||
        cursor 19,1
    )"));
    // What is typed at the help screen is not a command.
    term.enter("/q");
    // "/q" is a telling input here: read as a command, it would clear the screen and show the
    // closing message instead of the page.
    EXPECT_TRUE(
        term.expect_screen(page_picture({"bin", "sub", "alpha.txt", "readme.txt"}, work_line)));
    // The page could still be on the screen of a program that had ended, so the process is checked
    // as well.
    EXPECT_TRUE(term.running());
}

} // namespace
} // namespace tovik::test
