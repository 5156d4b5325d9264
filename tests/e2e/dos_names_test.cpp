// Names that DOS alone would confuse: host names that differ only in case,
// and a directory with an accented capital. A command on a row reaches the
// entry that row shows, and the page follows the directory really entered.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screen_browser.h"
#include "temp_tree.h"
#include "terminal_screen.h"

namespace tovik::test {
namespace {

// Foo and README keep their names (first by their host bytes); foo and
// Readme are shown by their aliases. Ärger sorts after the ASCII names.
const std::vector<std::string> work_names = {"foo", "foo~1", "\xC3\x84rger", "readme", "readme~1"};

class DosNames : public browser_test {
  protected:
    DosNames() {
        tree.private_dir("swap");
        tree.file("work/Foo/upper.txt");
        tree.file("work/foo/lower.txt");
        tree.file("work/\xC3\x84rger/inside.txt");
        make_twins();
    }
    void make_twins() {
        tree.file("work/README", "upper\n");
        tree.file("work/Readme", "mixed\n");
    }
};

TEST_F(DosNames, DelOnEachCaseTwinDeletesTheOneOnItsRow) {
    struct row_case {
        int row;
        std::string command; // as the browser shows it
        std::string deleted;
        std::string kept;
    };
    const std::vector<row_case> cases = {
        {5, "{B:del  c:\\work\\readme}", "work/README", "work/Readme"},
        {6, "{B:del  c:\\work\\readme~1}", "work/Readme", "work/README"},
    };
    for (const auto& c : cases) {
        make_twins();
        auto term = start("c:\\work");
        ASSERT_TRUE(term->expect_screen(directory_page(work_names, "c:\\work\\", 1)));
        walk_to(*term, c.row);
        term->enter("del /");
        ASSERT_TRUE(term->expect_screen(screen_of({c.command, "", hit_return_prompt}, 3, 19)));
        EXPECT_FALSE(tree.exists(c.deleted)) << c.command;
        EXPECT_TRUE(tree.exists(c.kept)) << c.command;
        term->enter("");
        ASSERT_TRUE(answer(*term, "/q"));
        EXPECT_TRUE(term->expect_exit(0));
    }
}

// Aliases are given by a directory's contents: deleting "report 1.txt"
// makes "report 2.txt" REPORT~1. The page is read afresh after such a
// command, so that the next command on a row reaches the entry it shows
// and not the one that has taken its alias since.
TEST_F(DosNames, AfterACommandChangesAliasesTheRowsShowTheirNewNames) {
    for (const char* name : {"r/report 1.txt", "r/report 2.txt", "r/report 3.txt"}) {
        tree.file(std::string("work/") + name, name);
    }
    auto term = start("c:\\work\\r");
    const std::vector<std::string> all = {"report~1.txt", "report~2.txt", "report~3.txt"};
    ASSERT_TRUE(term->expect_screen(directory_page(all, "c:\\work\\r\\", 1)));
    walk_to(*term, 2);
    term->enter("del /");
    ASSERT_TRUE(term->expect_screen(
        screen_of({"{B:del  c:\\work\\r\\report~1.txt}", "", hit_return_prompt}, 3, 19)));
    EXPECT_FALSE(tree.exists("work/r/report 1.txt"));
    term->enter("");
    ASSERT_TRUE(term->expect_screen(
        directory_page({"report~1.txt", "report~2.txt"}, "c:\\work\\r\\", 1)));
    // The row that showed "report 3.txt" as REPORT~3 now shows it as
    // REPORT~2; "del /" there deletes that file alone.
    walk_to(*term, 3);
    term->enter("del /");
    ASSERT_TRUE(term->expect_screen(
        screen_of({"{B:del  c:\\work\\r\\report~2.txt}", "", hit_return_prompt}, 3, 19)));
    EXPECT_TRUE(tree.exists("work/r/report 2.txt"));
    EXPECT_FALSE(tree.exists("work/r/report 3.txt"));
    term->enter("");
    ASSERT_TRUE(answer(*term, "/q"));
    EXPECT_TRUE(term->expect_exit(0));
}

TEST_F(DosNames, StartingInEitherCaseTwinBrowsesThatOne) {
    struct start_case {
        std::string host_directory;        // where the browser is started
        std::vector<std::string> argument; // its directory argument
        std::string names;
        std::string directory;
    };
    const std::vector<start_case> cases = {
        {"work/Foo", {}, "upper.txt", "c:\\work\\foo\\"},
        {"work/foo", {}, "lower.txt", "c:\\work\\foo~1\\"},
        {"work", {"Foo"}, "upper.txt", "c:\\work\\foo\\"},
        {"work", {"c:\\work\\foo~1"}, "lower.txt", "c:\\work\\foo~1\\"},
    };
    for (const auto& c : cases) {
        terminal_session term(TOVIK_BINARY, c.argument,
                              browser_in(tree).in(tree.path(c.host_directory).string()));
        EXPECT_TRUE(term.expect_screen(directory_page({c.names}, c.directory, 1)))
            << c.host_directory;
        ASSERT_TRUE(answer(term, "/q"));
        EXPECT_TRUE(term.expect_exit(0));
    }
}

TEST_F(DosNames, DotDotOutOfAnAccentedDirectoryComesBackToItsRow) {
    auto term = start("c:\\work");
    ASSERT_TRUE(term->expect_screen(directory_page(work_names, "c:\\work\\", 1)));
    walk_to(*term, 4);
    term->enter(".");
    // Only A to Z are lowered, in the directory line as in the listing.
    ASSERT_TRUE(term->expect_screen(directory_page({"inside.txt"}, "c:\\work\\\xC3\x84rger\\", 1)));
    term->enter("..");
    ASSERT_TRUE(term->expect_screen(directory_page(work_names, "c:\\work\\", 4)));
}

// A name holding one of DOS's delimiters or a character DOS refuses is
// shown by its alias, so that "/" on its row runs that entry, not the one
// named by the part before the delimiter.
TEST(DelimiterNames, SlashOnTheRowRunsThatEntry) {
    temp_tree tree;
    tree.private_dir("swap");
    const auto script = [&](const std::string& name) {
        auto path = tree.file("work/" + name, "#!/bin/sh\nprintf '%s' '" + name +
                                                  "' > \"$(dirname \"$0\")/../ran\"\n");
        std::filesystem::permissions(path, std::filesystem::perms(0755));
    };
    struct delimiter_case {
        std::string host_name;
        int row;
    };
    // Each beside the entry its first part would name.
    const std::vector<delimiter_case> cases = {
        {"a,b", 3}, {"e=f", 5}, {"l[1]", 7}, {"p+q", 9}, {"semi;x", 11}};
    for (const auto& c : cases) {
        script(c.host_name);
        script(c.host_name.substr(0, c.host_name.find_first_of(",=[+;")));
    }
    const std::vector<std::string> names = {"a",    "ab~1", "e",    "ef~1", "l",
                                            "l1~1", "p",    "pq~1", "semi", "semix~1"};
    for (const auto& c : cases) {
        terminal_session term(TOVIK_BINARY, {"c:\\work"}, browser_in(tree));
        ASSERT_TRUE(term.expect_screen(directory_page(names, "c:\\work\\", 1)));
        walk_to(term, c.row);
        term.enter("/");
        const std::string& alias = names[static_cast<std::size_t>(c.row - 2)];
        ASSERT_TRUE(term.expect_screen(
            screen_of({" {B:c:\\work\\" + alias + "}", hit_return_prompt}, 2, 19)))
            << c.host_name;
        EXPECT_EQ(tree.read("ran"), c.host_name);
        term.enter("");
        ASSERT_TRUE(answer(term, "/q"));
        EXPECT_TRUE(term.expect_exit(0));
    }
}

} // namespace
} // namespace tovik::test
