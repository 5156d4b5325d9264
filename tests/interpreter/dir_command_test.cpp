// DIR: the listing command the browser runs, in its three forms and at the
// root, and the switches, patterns and layouts around it.
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <utility>

#include <gtest/gtest.h>

#include "interpreter_fixture.h"

namespace tovik::test {
namespace {

// Builds a tree of names, sizes and dates chosen to tell DIR's switches apart, runs DIR on it and
// compares the listing exactly. This helper gives entries fixed times, on which the date sorting
// and the long layout depend. Most tests read the command's output directly, while the browser's
// forms redirect it into a file that listing_after reads back. Where the time of a directory
// matters, it has to be set after its entries are made, since making an entry changes it.
void set_modified(const std::filesystem::path& path, std::time_t when) {
    // The first element is the access time and the second the modification time, both in whole
    // seconds.
    timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The tree mixes upper and lower case, names with a leading dot that count as hidden, and a name
// with a blank that needs a short alias. The directory named empty stays without entries until a
// test fills it.
class DirCommand : public interpreter_test {
  protected:
    DirCommand() {
        tree.dir("work/Sub/deep");
        tree.dir("work/alpha");
        tree.dir("work/.git");
        tree.dir("work/empty");
        tree.file("work/Readme.TXT", "read me\n");
        tree.file("work/zeta.c", "0123456789");
        tree.file("work/nested.ex", "ex");
        tree.file("work/.hidden", "h");
        tree.file("work/long name.txt", "long");
        tree.file("work/Sub/inner.txt", "inner");
        tree.file("work/Sub/deep/n1.e", "n1");
        // The two files differ in opposite ways: name.e has 1 byte and the later date, Note.E has
        // 3 bytes and the earlier one. Sorting by size and by date therefore gives the same order
        // only when one of them is reversed.
        set_modified(tree.file("work/name.e", "1"), 2000000000);
        set_modified(tree.file("work/Note.E", "333"), 1000000000);
    }

    // The listing file the browser reads, after running its command.
    std::string listing_after(const std::string& line) {
        // The status and the error text are checked here, so a failed command shows up as such and
        // not merely as a wrong listing.
        process_result r = run_line(line);
        EXPECT_EQ(r.exit_status, 0) << line << "\n" << r.err;
        EXPECT_EQ(r.err, "") << line;
        return tree.read("swap/Tovik.Tmp");
    }
};

// /OGN puts directories first and sorts each group by name, and /L lowers the names, so Sub prints
// as sub. The pattern n*.e takes name.e and Note.E but not nested.ex, whose extension is longer.
// Hidden entries appear only with /ah.
TEST_F(DirCommand, WritesTheBrowsersListingInEachOfItsForms) {
    struct form {
        std::string start;
        std::string line;
        std::string listing;
    };
    const std::vector<form> forms = {
        {"work", "Dir/L/B/OGN c:\\work >C:\\Swap\\Tovik.Tmp",
         "alpha\r\nempty\r\nsub\r\nlongna~1.txt\r\nname.e\r\nnested.ex\r\nnote.e\r\n"
         "readme.txt\r\nzeta.c\r\n"},
        {"work", "Dir/L/B/OGN c:\\work\\n*.e>C:\\Swap\\Tovik.Tmp", "name.e\r\nnote.e\r\n"},
        {"work", "Dir/L/B/OGN c:\\work\\ /ah>C:\\Swap\\Tovik.Tmp", ".git\r\n.hidden\r\n"},
        {"", "Dir/L/B/OGN c: >C:\\Swap\\Tovik.Tmp", "swap\r\nwork\r\n"},
        // The browser lists the directory it stands in, whatever drive C's
        // current directory is called.
        {"work/Sub", "Dir/L/B/OGN c:\\work\\sub >C:\\Swap\\Tovik.Tmp", "deep\r\ninner.txt\r\n"},
    };
    for (const auto& f : forms) {
        // The listing names its directory in full, so the start must not change the result.
        start = f.start;
        EXPECT_EQ(listing_after(f.line), f.listing) << f.line;
    }
}

// A link's kind is known only from what it leads to: it is met in both passes
// of a listing with the directories first, and listed in one of them.
TEST_F(DirCommand, ListsLinksOnceAmongTheDirectoriesOrTheFiles) {
    tree.dir("links/cdir");
    tree.file("links/dfile", "d");
    // Link targets are relative to the directory holding the link, so this leads to links/cdir.
    // The last link leads nowhere and is listed among the files.
    std::filesystem::create_symlink("cdir", tree.path("links/adirlnk"));
    std::filesystem::create_symlink("dfile", tree.path("links/bfilelnk"));
    std::filesystem::create_symlink("nowhere", tree.path("links/edangle"));
    // The first letters alternate between directories and files, from a to d. With G the
    // directories adirlnk and cdir come ahead of bfilelnk; without G the order is purely by name.
    // /AD keeps the link to a directory and drops the dangling one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Dir/L/B/OGN c:\\links >C:\\Swap\\Tovik.Tmp",
         "adirlnk\r\ncdir\r\nbfilelnk\r\ndfile\r\nedangle\r\n"},
        {"Dir/L/B/ON c:\\links >C:\\Swap\\Tovik.Tmp",
         "adirlnk\r\nbfilelnk\r\ncdir\r\ndfile\r\nedangle\r\n"},
        {"Dir/L/B/OGN/AD c:\\links >C:\\Swap\\Tovik.Tmp", "adirlnk\r\ncdir\r\n"},
    };
    for (const auto& [line, listing] : cases) {
        EXPECT_EQ(listing_after(line), listing) << line;
    }
}

// A forward slash starts a switch even when it touches the path, so "c:\work/B" is the path
// c:\work with /B. A bare /O sorts like /OGN, and a colon may follow the O.
TEST_F(DirCommand, TakesSwitchesGluedOrApartInAnyOrderBeforeOrAfterThePath) {
    const std::string expected = "alpha\r\nempty\r\nsub\r\nlongna~1.txt\r\nname.e\r\nnested.ex\r\n"
                                 "note.e\r\nreadme.txt\r\nzeta.c\r\n";
    for (const std::string line : {"dir c:\\work /b /l /ogn", "DIR /OGN /L c:\\work/B",
                                   "dir/b/l/o c:\\work\\", "dir /L /b /O:GN", "dIr/l/B/oGn ."}) {
        process_result r = run_line(line);
        EXPECT_EQ(r.out, expected) << line;
        EXPECT_EQ(r.exit_status, 0) << line;
    }
}

// A minus applies to the letter right after it: /a-d-h excludes both directories and hidden
// entries, while /o-gn puts files first and still sorts names upwards. /a alone brings in the
// hidden entries. Sorting by name ignores case, so nested.ex comes before Note.E.
TEST_F(DirCommand, SelectsByAttributesAndSortsByEachKey) {
    struct listing_case {
        std::string line;
        std::vector<std::string> names;
    };
    // The pattern "*." takes names without an extension, here three directories. With /oe the
    // extensions run c, e, ex, txt, and files that share one come out by name.
    const std::vector<listing_case> cases = {
        {"dir /b /ad /on", {".git", "alpha", "empty", "Sub"}},
        {"dir /b /a-d /on",
         {".hidden", "LONGNA~1.TXT", "name.e", "nested.ex", "Note.E", "Readme.TXT", "zeta.c"}},
        {"dir /b /a-d-h /l /on",
         {"longna~1.txt", "name.e", "nested.ex", "note.e", "readme.txt", "zeta.c"}},
        {"dir /b /a /ogn",
         {".git", "alpha", "empty", "Sub", ".hidden", "LONGNA~1.TXT", "name.e", "nested.ex",
          "Note.E", "Readme.TXT", "zeta.c"}},
        {"dir /b /o-n *.e", {"Note.E", "name.e"}},
        {"dir /b /o-gn",
         {"LONGNA~1.TXT", "name.e", "nested.ex", "Note.E", "Readme.TXT", "zeta.c", "alpha", "empty",
          "Sub"}},
        {"dir /b /oe /a-d-h",
         {"zeta.c", "name.e", "Note.E", "nested.ex", "LONGNA~1.TXT", "Readme.TXT"}},
        {"dir /b /os *.e", {"name.e", "Note.E"}},
        {"dir /b /o-s *.e", {"Note.E", "name.e"}},
        {"dir /b /od *.e", {"Note.E", "name.e"}},
        {"dir /b /o-d *.e", {"name.e", "Note.E"}},
        {"dir /b /on n*.e*", {"name.e", "nested.ex", "Note.E"}},
        {"dir /b /on ?ame.?", {"name.e"}},
        {"dir /b /on *.", {"alpha", "empty", "Sub"}},
        {"dir /b readme.txt", {"Readme.TXT"}},
    };
    for (const auto& c : cases) {
        process_result r = run_line(c.line);
        // Whole lists are compared, so a wrong order fails just as a missing or extra name does.
        EXPECT_EQ(lines_of(r.out), c.names) << c.line << "\n" << r.err;
    }
}

// The pattern is applied in every directory below the start: Sub has no match and adds no line,
// but its deep directory is still searched. Without a pattern a directory's own entries come first
// and those of its subdirectories follow, so inner.txt stands before deep\n1.e.
TEST_F(DirCommand, ListsSubdirectoriesWithFullPaths) {
    process_result r = run_line("dir /s /b /l /on c:\\work\\*.e");
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{"c:\\work\\name.e", "c:\\work\\note.e",
                                                         "c:\\work\\sub\\deep\\n1.e"}));
    r = run_line("dir /s /b /on sub");
    EXPECT_EQ(lines_of(r.out),
              (std::vector<std::string>{"C:\\work\\Sub\\deep", "C:\\work\\Sub\\inner.txt",
                                        "C:\\work\\Sub\\deep\\n1.e"}));
}

// The output of DIR with its serial number and free space, which belong
// to the host's disk, masked once they have DOS 6.22's shape.
std::string masked(const std::string& out) {
    std::string result;
    for (const auto& line : lines_of(out)) {
        const std::string serial = " Volume Serial Number is ";
        const std::string free = " bytes free";
        // Searching backwards from position 0 tests for a prefix. The size is compared before the
        // hyphen is looked up, so the index stays inside the line: nine characters follow the
        // prefix, with the hyphen as the fifth.
        if (line.rfind(serial, 0) == 0 && line.size() == serial.size() + 9 &&
            line[serial.size() + 4] == '-') {
            // The free space is a number set right in 32 columns. The size check must come before
            // substr, which throws when the line is shorter than that.
            result += serial + "####-####\n";
        } else if (line.size() == 32 + free.size() && line.substr(32) == free &&
                   line.substr(0, 32).find_first_not_of(" 0123456789,") == std::string::npos) {
            result += "<free>\n";
        } else {
            result += line + "\n";
        }
    }
    return result;
}

TEST_F(DirCommand, ShowsDos622sLayoutWithoutB) {
    // DIR shows local time, so a fixed zone is needed for the same clock times on every host.
    env["TZ"] = "UTC";
    tree.file("work/lay/README.TXT", "read me\n");
    tree.file("work/lay/x", "1");
    tree.file("work/lay/archive.tar.gz", "");
    tree.file("work/lay/SUBDIR/NOTE.TXT", "notes");
    // Enlarging an empty file gives it a size with two thousands separators without writing that
    // much data.
    std::filesystem::resize_file(tree.file("work/lay/big.dat"), 1234567);
    // Setting a file's time leaves its directory's time alone, so the directories can be dated
    // afterwards.
    for (const char* file : {"README.TXT", "x", "archive.tar.gz", "SUBDIR/NOTE.TXT", "big.dat"}) {
        set_modified(tree.path(std::string("work/lay/") + file), 1700000000); // 11-14-23 10:13p
    }
    // This has to follow the making of all entries, which would otherwise move these times to the
    // present. The time of lay shows in the "." line and that of work in the ".." line.
    for (const char* dir : {"work/lay/SUBDIR", "work/lay", "work"}) {
        set_modified(tree.path(dir), 1000000000); // 09-09-01 1:46a
    }
    const std::string heading = "\n"
                                " Volume in drive C has no label\n"
                                " Volume Serial Number is ####-####\n";
    const std::string dots = ".            <DIR>         09-09-01   1:46a\n"
                             "..           <DIR>         09-09-01   1:46a\n";
    struct layout {
        std::string line;
        std::string out;
    };
    // The totals count files only: 0 + 1,234,567 + 8 + 1 gives 1,234,576 bytes in 4 files, with
    // SUBDIR and the dot entries left out. archive.tar.gz does not fit the columns of 8 and 3, so
    // it is written whole. The wide form has five names to a row in columns of 16. With /s each
    // directory has its own sum, here 8 and 5, and the total is 13.
    const std::vector<layout> cases = {
        {"dir /on c:\\work\\lay", heading + " Directory of C:\\work\\lay\n\n" + dots +
                                      "archive.tar.gz             0 11-14-23  10:13p\n"
                                      "big      dat     1,234,567 11-14-23  10:13p\n"
                                      "README   TXT             8 11-14-23  10:13p\n"
                                      "SUBDIR       <DIR>         09-09-01   1:46a\n"
                                      "x                        1 11-14-23  10:13p\n"
                                      "        4 file(s)      1,234,576 bytes\n"
                                      "<free>\n"},
        {"dir /l /o-s lay\\*.txt", heading + " Directory of C:\\work\\lay\n\n" +
                                       "readme   txt             8 11-14-23  10:13p\n"
                                       "        1 file(s)              8 bytes\n"
                                       "<free>\n"},
        {"dir /w /on lay", heading + " Directory of C:\\work\\lay\n\n" +
                               "[.]             [..]            archive.tar.gz  big.dat         "
                               "README.TXT\n"
                               "[SUBDIR]        x\n"
                               "        4 file(s)      1,234,576 bytes\n"
                               "<free>\n"},
        {"dir /s /on lay\\*.txt", heading + "\n Directory of C:\\work\\lay\n\n" +
                                      "README   TXT             8 11-14-23  10:13p\n"
                                      "        1 file(s)              8 bytes\n"
                                      "\n Directory of C:\\work\\lay\\SUBDIR\n\n" +
                                      "NOTE     TXT             5 11-14-23  10:13p\n"
                                      "        1 file(s)              5 bytes\n"
                                      "\nTotal files listed:\n"
                                      "        2 file(s)             13 bytes\n"
                                      "<free>\n"},
    };
    for (const auto& c : cases) {
        process_result r = run_line(c.line);
        EXPECT_EQ(masked(r.out), c.out) << c.line;
        EXPECT_EQ(r.exit_status, 0) << c.line;
    }
    // Hidden entries stay out; a root has no "." and "..".
    process_result r = run_line("dir /on");
    EXPECT_FALSE(contains(r.out, ".hidden"));
    EXPECT_FALSE(contains(r.out, ".git"));
    r = run_line("dir c:\\");
    EXPECT_TRUE(contains(r.out, " Directory of C:\\\r\n"));
    EXPECT_FALSE(contains(r.out, "\n.            <DIR>")) << "a root has no . entry";
}

TEST_F(DirCommand, ReportsWhatItCannotList) {
    struct failure {
        std::string line;
        std::string error;
    };
    // A missing name in an existing directory, or a directory without entries, gives "File not
    // found", while a missing directory on the way gives "Path not found". A bad sort letter is
    // reported with a capital O however it was typed, whereas /z keeps its case.
    const std::vector<failure> failures = {
        {"dir /b nothing*", "File not found\r\n"},
        {"dir /b c:\\work\\empty", "File not found\r\n"},
        {"dir c:\\nosuch\\x", "Path not found\r\n"},
        {"dir q:", "Invalid drive specification\r\n"},
        {"dir /z", "Invalid switch - /z\r\n"},
        {"dir /ox", "Invalid switch - /Ox\r\n"},
    };
    for (const auto& f : failures) {
        process_result r = run_line(f.line);
        EXPECT_EQ(r.err, f.error) << f.line;
        EXPECT_NE(r.exit_status, 0) << f.line;
    }
    // An empty listing file is still made: the redirection comes first.
    process_result r = run_line("Dir/L/B/OGN c:\\work\\zz*>C:\\Swap\\Tovik.Tmp");
    // The file's presence is checked by itself, as the empty content alone says nothing about
    // whether the file was made.
    EXPECT_TRUE(tree.exists("swap/Tovik.Tmp"));
    EXPECT_EQ(tree.read("swap/Tovik.Tmp"), "");
}

// A mode without write bits maps to the read-only attribute. The directory was empty before, so
// the two files are all there is to tell apart: /ar selects the first and /a-r the second.
TEST_F(DirCommand, SeesAFileWithoutWritePermissionAsReadOnly) {
    chmod(tree.file("work/empty/ro.txt").c_str(), 0444);
    tree.file("work/empty/rw.txt");
    EXPECT_EQ(run_line("dir /b /ar c:\\work\\empty").out, "ro.txt\r\n");
    EXPECT_EQ(run_line("dir /b /a-r-d c:\\work\\empty").out, "rw.txt\r\n");
}

// The é becomes the single byte 0x82. Escape, "[" and line feed are dropped from the other two
// names, which get upper-case aliases: 2JRED~1 and AB~1. A raw line feed would have split one
// entry into two lines.
TEST_F(DirCommand, WritesNamesInCodePage437AndUnsafeNamesAsAliases) {
    tree.file("work/empty/caf\xC3\xA9.txt", "");
    tree.file("work/empty/\x1b[2Jred", "");
    tree.file("work/empty/a\nb", "");
    process_result r = run_line("dir /b /on c:\\work\\empty");
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{"2JRED~1", "AB~1", "caf\x82.txt"}))
        << r.out;
    // An escape byte in the output would reach a terminal as the start of a control sequence.
    EXPECT_FALSE(contains(r.out, "\x1b"));
}

TEST_F(DirCommand, GivesEveryEntryOneNameAndLowersOnlyAToZ) {
    // Case twins, a device name, and accented letters, whose case DOS
    // leaves alone: Ä (142) and ä (132) are two letters, sorted by code.
    tree.dir("names/\xC3\x84rger");
    // Foo and foo are two directories on the host, each with a different file inside, so a later
    // listing can show which of them a DOS name opened.
    tree.file("names/Foo/up.txt");
    tree.file("names/foo/low.txt");
    // The literal for É is split because the "c" after it is a hexadecimal digit and would be read
    // as part of the escape.
    for (const char* name : {"\xC3\xA4rger.txt", "Zebra", "apple",
                             "\xC3\x89"
                             "clair",
                             "README", "Readme", "nul.txt"}) {
        tree.file(std::string("names/") + name);
    }
    start = "names";
    struct listing_case {
        std::string line;
        std::vector<std::string> names;
    };
    // Of two names that differ only in case, one keeps its name and the other gets an alias, and
    // each leads back to its own entry: FOO lists up.txt and foo~1 lists low.txt. Since /L lowers
    // only A to Z, the byte 0x8E stays as it is. In a pattern, ä does not match Ä, but "?" matches
    // either, as each is one character in the code page.
    const std::vector<listing_case> cases = {
        {"dir /l /b /ogn",
         {"foo", "foo~1", "\x8Erger", "apple", "nul~1.txt", "readme", "readme~1", "zebra",
          "\x84rger.txt",
          "\x90"
          "clair"}},
        {"dir /b /on",
         {"apple", "Foo", "FOO~1", "NUL~1.TXT", "README", "README~1", "Zebra", "\x84rger.txt",
          "\x8Erger",
          "\x90"
          "clair"}},
        {"dir /b /on a*", {"apple"}},
        {"dir /b /on \xC3\xA4*", {"\x84rger.txt"}},
        {"dir /b /on ?rger*", {"\x84rger.txt", "\x8Erger"}},
        {"dir /b /on readme*", {"README", "README~1"}},
        {"dir /b /on nul*", {"NUL~1.TXT"}},
        {"dir /b foo~1", {"low.txt"}},
        {"dir /b FOO", {"up.txt"}},
        {"dir /b /s /l /on",
         {"c:\\names\\apple", "c:\\names\\foo", "c:\\names\\foo~1", "c:\\names\\nul~1.txt",
          "c:\\names\\readme", "c:\\names\\readme~1", "c:\\names\\zebra", "c:\\names\\\x84rger.txt",
          "c:\\names\\\x8Erger",
          "c:\\names\\\x90"
          "clair",
          "c:\\names\\foo\\up.txt", "c:\\names\\foo~1\\low.txt"}},
    };
    for (const auto& c : cases) {
        process_result r = run_line(c.line);
        EXPECT_EQ(lines_of(r.out), c.names) << c.line << "\n" << r.err;
    }
    // The browser's listing of the accented directory, and its name as CD
    // prints it, agree letter for letter.
    start = "names/\xC3\x84rger";
    EXPECT_EQ(run_line("cd").out, "C:\\names\\\x8Erger\r\n");
}

} // namespace
} // namespace tovik::test
