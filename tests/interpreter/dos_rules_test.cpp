// The rules every command follows as DOS has them: how wildcards match a
// name, and how many parameters each internal command takes.
#include <unistd.h>

#include <gtest/gtest.h>

#include "interpreter_fixture.h"

namespace tovik::test {
namespace {

class DosRules : public interpreter_test {
  protected:
    DosRules() {
        tree.file("work/a.txt", "a");
        tree.file("work/ab.txt", "ab");
        tree.file("work/readme", "r");
        tree.file("work/readme.txt", "rt");
        tree.file("work/old.bak", "o");
        tree.dir("work/sub");
    }
};

TEST_F(DosRules, DirListsWhatItsPatternMatches) {
    struct listing {
        const char* pattern;
        const char* names;
    };
    for (const auto& l : std::vector<listing>{
             {"a?txt", ""},
             {"????.*", "sub\r\na.txt\r\nab.txt\r\nold.bak\r\n"},
             // A name without an extension lists that name with any.
             {"readme", "readme\r\nreadme.txt\r\n"},
             {"readme.", "readme\r\n"},
             {"*.", "sub\r\nreadme\r\n"},
             {"????????.???", "sub\r\na.txt\r\nab.txt\r\nold.bak\r\nreadme\r\nreadme.txt\r\n"},
         }) {
        process_result r = run_line(std::string("dir /b /l /ogn ") + l.pattern);
        EXPECT_EQ(r.out, l.names) << l.pattern;
    }
}

TEST_F(DosRules, DelOfEveryNameAsksWhicheverSpellingDidIt) {
    for (const char* pattern : {"*", "*.*", "????????.???", "c:\\work", "."}) {
        process_result r = run_line(std::string("del ") + pattern, "n\n");
        EXPECT_EQ(r.out, "All files in directory will be deleted!\r\nAre you sure (Y/N)? n\r\n")
            << pattern;
        EXPECT_TRUE(tree.exists("work/a.txt")) << pattern;
    }
    process_result r = run_line("del ????????.???", "y\n");
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_FALSE(tree.exists("work/readme"));
    EXPECT_FALSE(tree.exists("work/readme.txt"));
    EXPECT_TRUE(tree.exists("work/sub"));
}

// What each command does with too many parameters, too few and as many as
// it takes. A line typed over a row of the browser gets the row's entry at
// its end: the command must refuse it rather than act on that entry too.
TEST_F(DosRules, EachCommandTakesAsManyParametersAsOnDos) {
    struct count_case {
        const char* line;
        const char* error; // "" when it runs
        const char* gone;  // a file the case deletes or renames, if any
        const char* made;  // an entry the case makes, if any
    };
    const std::vector<count_case> cases = {
        {"del *.bak c:\\work\\a.txt", "Too many parameters - c:\\work\\a.txt\r\n", "", ""},
        {"erase old.bak a.txt", "Too many parameters - a.txt\r\n", "", ""},
        {"del", "Required parameter missing\r\n", "", ""},
        {"del old.bak", "", "work/old.bak", ""},
        {"md new c:\\work\\a.txt", "Too many parameters - c:\\work\\a.txt\r\n", "", ""},
        {"mkdir", "Required parameter missing\r\n", "", ""},
        {"md new", "", "", "work/new"},
        {"rd sub c:\\work\\a.txt", "Too many parameters - c:\\work\\a.txt\r\n", "", ""},
        {"rmdir", "Required parameter missing\r\n", "", ""},
        {"rd sub", "", "work/sub", ""},
        {"cd sub a.txt", "Too many parameters - a.txt\r\n", "", ""},
        {"type a.txt ab.txt", "Too many parameters - ab.txt\r\n", "", ""},
        {"type", "Required parameter missing\r\n", "", ""},
        {"ren a.txt b.txt c:\\work\\ab.txt", "Too many parameters - c:\\work\\ab.txt\r\n", "", ""},
        {"rename a.txt", "Required parameter missing\r\n", "", ""},
        {"ren a.txt b.txt", "", "work/a.txt", "work/b.txt"},
        {"copy a.txt b.txt c:\\work\\ab.txt", "Too many parameters - c:\\work\\ab.txt\r\n", "", ""},
        {"copy a.txt + ab.txt b.txt c:\\work\\ab.txt", "Too many parameters - c:\\work\\ab.txt\r\n",
         "", ""},
        {"copy", "Required parameter missing\r\n", "", ""},
        {"copy a.txt + ab.txt b.txt", "", "", "work/b.txt"},
        {"dir a.txt c:\\work\\ab.txt", "Too many parameters - c:\\work\\ab.txt\r\n", "", ""},
        {"more a.txt c:\\work\\ab.txt", "Too many parameters - c:\\work\\ab.txt\r\n", "", ""},
        {"cls c:\\work\\a.txt", "Too many parameters - c:\\work\\a.txt\r\n", "", ""},
        {"ver c:\\work\\a.txt", "Too many parameters - c:\\work\\a.txt\r\n", "", ""},
        {"help dir c:\\work\\a.txt", "Too many parameters - c:\\work\\a.txt\r\n", "", ""},
    };
    for (const auto& c : cases) {
        dos_machine fresh;
        fresh.tree.file("work/a.txt", "a");
        fresh.tree.file("work/ab.txt", "ab");
        fresh.tree.file("work/old.bak", "o");
        fresh.tree.dir("work/sub");
        process_result r = fresh.run_line(c.line);
        EXPECT_EQ(r.err, c.error) << c.line;
        EXPECT_EQ(r.exit_status, *c.error == '\0' ? 0 : 1) << c.line;
        for (const char* kept : {"work/a.txt", "work/ab.txt", "work/old.bak", "work/sub"}) {
            EXPECT_EQ(fresh.tree.exists(kept), std::string_view(kept) != c.gone)
                << c.line << ": " << kept;
        }
        if (*c.made != '\0') {
            EXPECT_TRUE(fresh.tree.exists(c.made)) << c.line;
        }
        if (*c.error != '\0') {
            EXPECT_FALSE(fresh.tree.exists("work/new") || fresh.tree.exists("work/b.txt"))
                << c.line;
        }
    }
}

// A destination whose directory is missing is refused before anything is
// made; a destination ending in "\\" names a directory, never a file.
TEST_F(DosRules, WritesGoOnlyIntoDirectoriesThatExist) {
    struct refusal {
        const char* line;
        const char* error;
    };
    for (const auto& c : std::vector<refusal>{
             {"copy a.txt c:\\nosuch\\", "Invalid directory\r\n"},
             {"copy a.txt c:\\nosuch\\b.txt", "Invalid directory\r\n"},
             {"copy a.txt ab.txt\\", "Invalid directory\r\n"},
             {"copy a.txt+ab.txt c:\\nosuch\\", "Invalid directory\r\n"},
             {"copy *.txt c:\\nosuch\\*.bak", "Invalid directory\r\n"},
             {"copy con c:\\nosuch\\", "Invalid directory\r\n"},
             {"echo x > c:\\nosuch\\", "Path not found\r\n"},
             {"echo x >> ab.txt\\", "Path not found\r\n"},
             {"echo x > c:\\work\\", "Access denied\r\n"},
         }) {
        dos_machine fresh;
        fresh.tree.file("work/a.txt", "a");
        fresh.tree.file("work/ab.txt", "ab");
        process_result r = fresh.run_line(c.line, "typed\x1a\n");
        EXPECT_EQ(r.err, c.error) << c.line;
        EXPECT_EQ(r.exit_status, 1) << c.line;
        EXPECT_FALSE(fresh.tree.exists("nosuch")) << c.line;
        EXPECT_EQ(fresh.tree.read("work/ab.txt"), "ab") << c.line;
    }
    process_result r = run_line("copy a.txt sub\\");
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(tree.read("work/sub/a.txt"), "a");
}

// A command never reads the file its output goes to: TYPE and COPY pass
// it over in a pattern, COPY refuses it by name, MORE reads nothing from
// it. Run under a small file-size limit, so that a fault cannot fill the
// disk.
TEST_F(DosRules, NoCommandReadsItsOwnOutput) {
    struct reading {
        const char* line;
        const char* file;     // the file the line writes
        const char* contents; // what it holds afterwards
        int status;
    };
    const std::string one = "one\r\n";
    const std::string two = "two\r\n";
    for (const auto& c : std::vector<reading>{
             {"type * > zz.txt", "work/zz.txt", "one\r\ntwo\r\ntwo\r\n", 0},
             {"type *.txt >> b.txt", "work/b.txt", "two\r\none\r\n", 0},
             {"type b.txt >> b.txt", "work/b.txt", "two\r\n", 0},
             {"type c:\\work\\twin.txt >> b.txt", "work/b.txt", "two\r\n", 0},
             {"more < a.txt >> a.txt", "work/a.txt", "one\r\n", 0},
             {"type a.txt | more >> a.txt", "work/a.txt", "one\r\none\r\n", 0},
             {"copy a.txt+b.txt c.txt >> b.txt", "work/b.txt",
              "two\r\n        0 file(s) copied\r\n", 1},
             {"copy *.txt nul >> b.txt", "work/b.txt", "two\r\n        1 file(s) copied\r\n", 0},
         }) {
        dos_machine fresh;
        fresh.tree.file("work/a.txt", one);
        fresh.tree.file("work/b.txt", two);
        // Another name for b.txt.
        ASSERT_EQ(
            link(fresh.tree.path("work/b.txt").c_str(), fresh.tree.path("work/twin.dat").c_str()),
            0);
        std::filesystem::rename(fresh.tree.path("work/twin.dat"), fresh.tree.path("work/twin.txt"));
        process_options o = fresh.options();
        o.file_size_limit = 64 * 1024;
        o.timeout_seconds = 10;
        process_result r = run_process(COMMAND_COM_BINARY, {"/c", c.line}, o);
        EXPECT_EQ(r.exit_status, c.status) << c.line << "\n" << r.err;
        EXPECT_EQ(fresh.tree.read(c.file), c.contents) << c.line;
    }
}

} // namespace
} // namespace tovik::test
