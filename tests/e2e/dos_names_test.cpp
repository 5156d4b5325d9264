// Names that DOS alone would confuse: host names that differ only in case,
// and a directory with an accented capital. A command on a row reaches the
// entry that row shows, and the page follows the directory really entered.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <utility>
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

// The screen after a command, once it waits behind its prompt.
std::vector<std::string> after_command(terminal_session& term) {
    EXPECT_TRUE(term.wait_until([](const screen_snapshot& shown) {
        for (const auto& row : shown.text_rows()) {
            if (row.find("Tovik: hit Return.") != std::string::npos) {
                return true;
            }
        }
        return false;
    }));
    return term.text_rows();
}

bool shows(const std::vector<std::string>& rows, std::string_view text) {
    return std::any_of(rows.begin(), rows.end(),
                       [&](const std::string& row) { return row.find(text) != std::string::npos; });
}

// Waits until the file system's clock has passed the last change of the
// directory, so that a file made next is seen to be born after its page.
void after_a_tick(temp_tree& t, const std::string& directory) {
    struct stat shown {};
    ASSERT_EQ(stat(t.path(directory).c_str(), &shown), 0);
    for (struct stat probe{};;) {
        std::filesystem::remove(t.path("tick"));
        t.file("tick", "");
        ASSERT_EQ(stat(t.path("tick").c_str(), &probe), 0);
        if (std::pair(probe.st_ctim.tv_sec, probe.st_ctim.tv_nsec) >
            std::pair(shown.st_ctim.tv_sec, shown.st_ctim.tv_nsec)) {
            return;
        }
    }
}

// Another program changes the directory between the page and a command on
// one of its rows: the row acts on the entry it showed, or on none ("File
// not found"), never on one that has taken its place.
TEST_F(DosNames, ARowActsOnItsOwnEntryOrOnNoneWhateverAnotherProgramDid) {
    struct change_case {
        std::string what;
        std::function<void(temp_tree&)> change;
        int row;
        std::vector<std::string> gone; // after the command
        std::vector<std::string> kept;
        bool not_found;
    };
    const std::vector<change_case> cases = {
        {"deleted",
         [](temp_tree& t) { std::filesystem::remove(t.path("work/r/report 1.txt")); },
         3,
         {},
         {"report 2.txt", "keep.txt"},
         true},
        {"deleted, the next row",
         [](temp_tree& t) { std::filesystem::remove(t.path("work/r/report 1.txt")); },
         4,
         {"report 2.txt"},
         {"keep.txt"},
         false},
        {"a name first in its stem added",
         [](temp_tree& t) { t.file("work/r/report 0.txt"); },
         3,
         {"report 1.txt"},
         {"report 0.txt", "report 2.txt", "keep.txt"},
         false},
        {"a case twin that sorts first made",
         [](temp_tree& t) {
             after_a_tick(t, "work/r");
             t.file("work/r/KEEP.TXT");
         },
         2,
         {"keep.txt"},
         {"KEEP.TXT", "report 1.txt", "report 2.txt"},
         false},
        {"renamed",
         [](temp_tree& t) {
             std::filesystem::rename(t.path("work/r/report 1.txt"), t.path("work/r/report 9.txt"));
         },
         3,
         {},
         {"report 9.txt", "report 2.txt", "keep.txt"},
         true},
    };
    const std::vector<std::string> page = {"keep.txt", "report~1.txt", "report~2.txt"};
    for (const auto& c : cases) {
        std::filesystem::remove_all(tree.path("work/r"));
        std::filesystem::remove_all(tree.path("swap"));
        tree.private_dir("swap");
        for (const char* name : {"report 1.txt", "report 2.txt", "keep.txt"}) {
            tree.file(std::string("work/r/") + name);
        }
        auto term = start("c:\\work\\r");
        ASSERT_TRUE(term->expect_screen(directory_page(page, "c:\\work\\r\\", 1))) << c.what;
        c.change(tree);
        walk_to(*term, c.row);
        term->enter("del /");
        auto rows = after_command(*term);
        EXPECT_EQ(shows(rows, "File not found"), c.not_found) << c.what;
        for (const auto& name : c.gone) {
            EXPECT_FALSE(tree.exists("work/r/" + name)) << c.what << ": " << name;
        }
        for (const auto& name : c.kept) {
            EXPECT_TRUE(tree.exists("work/r/" + name)) << c.what << ": " << name;
        }
        // The page stays, with the cursor back on the row.
        term->enter("");
        ASSERT_TRUE(term->expect_screen(directory_page(page, "c:\\work\\r\\", c.row))) << c.what;
        ASSERT_TRUE(answer(*term, "/q"));
        EXPECT_TRUE(term->expect_exit(0));
    }
}

// A command typed over a row of the second page of a listing that shows
// aliases, or a name with a '~', leaves the window where it was and the
// cursor on that row.
TEST_F(DosNames, ARowCommandOnTheSecondPageKeepsTheWindowAndTheRow) {
    struct listing_case {
        std::string dir;
        std::vector<std::string> hosts; // sorted as the page shows them
        std::vector<std::string> shown;
    };
    listing_case aliased{"a", {}, {}};
    listing_case tilde{"t", {}, {}};
    for (int k = 1; k <= 25; ++k) {
        // Appended rather than a literal + a temporary: GCC 12 at -O3 warns
        // falsely of an overlap there (-Wrestrict).
        std::string number = k < 10 ? "0" : "";
        number += std::to_string(k);
        aliased.hosts.push_back("file " + number + ".txt");
        aliased.shown.push_back("file" + number + "~1.txt");
        if (k < 25) {
            tilde.hosts.push_back("file" + number + ".txt");
            tilde.shown.push_back("file" + number + ".txt");
        }
    }
    tilde.hosts.push_back("notes.txt~");
    tilde.shown.push_back("notes.txt~");
    struct command_case {
        std::string line;
        std::string made; // from the entry on row 3, host names below work; empty: none
        bool removed;
    };
    const std::vector<command_case> commands = {
        {"del /", "", true},
        {"ren / renamed.txt", "renamed.txt", true},
        {"copy / c:\\work\\out", "out", false},
        {"move / c:\\work\\out", "out", true},
    };
    for (const listing_case* l : {&aliased, &tilde}) {
        const std::vector<std::string> second(l->shown.begin() + 20, l->shown.end());
        const std::string directory = "c:\\work\\" + l->dir + "\\";
        for (const auto& c : commands) {
            std::filesystem::remove_all(tree.path("work/" + l->dir));
            std::filesystem::remove_all(tree.path("work/out"));
            tree.dir("work/out");
            for (const auto& name : l->hosts) {
                tree.file("work/" + l->dir + "/" + name, name);
            }
            const std::string entry = l->hosts[21];
            auto term = start(directory.substr(0, directory.size() - 1));
            ASSERT_TRUE(answer(*term, "//"));
            ASSERT_TRUE(term->expect_screen(directory_page(second, directory, 1))) << c.line;
            walk_to(*term, 3);
            term->enter(c.line);
            auto rows = after_command(*term);
            EXPECT_FALSE(shows(rows, "not found")) << c.line << " on " << entry;
            EXPECT_EQ(!tree.exists("work/" + l->dir + "/" + entry), c.removed)
                << c.line << " on " << entry;
            if (c.made == "out") {
                EXPECT_TRUE(tree.exists("work/out/" + entry)) << c.line << " on " << entry;
            } else if (!c.made.empty()) {
                EXPECT_TRUE(tree.exists("work/" + l->dir + "/" + c.made)) << c.line;
            }
            term->enter("");
            ASSERT_TRUE(term->expect_screen(directory_page(second, directory, 3)))
                << c.line << " on " << entry;
            ASSERT_TRUE(answer(*term, "/q"));
            EXPECT_TRUE(term->expect_exit(0));
        }
    }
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
