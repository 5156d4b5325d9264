// DOS's utilities as the interpreter's own: FIND, SORT, TREE, ATTRIB,
// DELTREE, MOVE and XCOPY, with their switches, questions and errors, and
// ahead of host programs of the same names.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "interpreter_fixture.h"

namespace tovik::test {
namespace {

// Runs whole DOS command lines through the interpreter and compares the text printed, the text of
// the errors and the exit status with exact expected values. The constructor lays out a small
// directory tree and a PATH; a test adds its own files, then runs lines from a table of cases, or
// singly where the file system must be looked at in between. Lines of one test share that tree, so
// a later case may depend on what an earlier one moved, copied or deleted, and cases cannot be
// reordered freely. Mounts and the starting directory, where a test sets them, stay set for its
// following runs.
class DosUtilities : public interpreter_test {
  protected:
    DosUtilities() {
        // One file ends its lines with CR LF and the other with LF alone, so the expected CR LF
        // after lines of veg.txt shows that the utilities write their own line ends.
        tree.file("work/fruit.txt", "Banana\r\napple pie\r\ncherry\r\nbanana split\r\n");
        tree.file("work/veg.txt", "carrot\nbean\n");
        // The tree's bin comes before the host's directories, so a test can place a program there
        // that PATH would find first.
        env["PATH"] = tree.str() + "/bin:/usr/bin:/bin";
    }

    struct expected_run {
        std::string line;
        std::string out;
        std::string err;
        int status;
    };

    // Cases run in order on one tree, and each gets the same input from its start. The checks do
    // not stop at a failure, so one wrong case can make later ones fail too; the command line is
    // printed to tell them apart.
    void expect_runs(const std::vector<expected_run>& cases, const std::string& input = "") {
        for (const auto& c : cases) {
            process_result r = run_line(c.line, input);
            EXPECT_EQ(r.out, c.out) << c.line;
            EXPECT_EQ(r.err, c.err) << c.line;
            EXPECT_EQ(r.exit_status, c.status) << c.line;
        }
    }

    // Masks off the file type, so a regular file gives 0644 rather than 0100644 and compares
    // directly with permission constants.
    mode_t mode_of(const std::string& relative) {
        struct stat info {};
        stat(tree.path(relative).c_str(), &info);
        return info.st_mode & 0777;
    }
};

TEST_F(DosUtilities, FindShowsCountsAndNumbersTheLinesThatHoldAText) {
    // Status 0 means that a line was shown or counted, 1 that none was, and 2 a text without
    // quotes or a missing file; a missing parameter or an unknown switch gives 1. A named file
    // gets a heading even when nothing in it matches, as VEG.TXT does for "BAN", while piped or
    // redirected input gets none. With /N the number is the line's place in the file, so the lines
    // left by /V are 2 and 3.
    expect_runs({
        {"find \"an\" fruit.txt", "\r\n---------- FRUIT.TXT\r\nBanana\r\nbanana split\r\n", "", 0},
        {"find /i \"BAN\" fruit.txt veg.txt",
         "\r\n---------- FRUIT.TXT\r\nBanana\r\nbanana split\r\n\r\n---------- VEG.TXT\r\n", "", 0},
        {"find /c \"an\" fruit.txt veg.txt", "---------- FRUIT.TXT: 2\r\n---------- VEG.TXT: 1\r\n",
         "", 0},
        {"find /v /n \"an\" fruit.txt", "\r\n---------- FRUIT.TXT\r\n[2]apple pie\r\n[3]cherry\r\n",
         "", 0},
        {"find \"an\" *.txt",
         "\r\n---------- FRUIT.TXT\r\nBanana\r\nbanana split\r\n\r\n---------- VEG.TXT\r\nbean\r\n",
         "", 0},
        {"type fruit.txt | find /c \"an\"", "2\r\n", "", 0},
        {"find \"zz\" < veg.txt", "", "", 1},
        {"find an fruit.txt", "", "FIND: Parameter format not correct\r\n", 2},
        {"find", "", "Required parameter missing\r\n", 1},
        {"find /x \"a\" fruit.txt", "", "Invalid switch - /x\r\n", 1},
        {"find \"a\" nothere.txt", "", "File not found - NOTHERE.TXT\r\n", 2},
    });
    // It never reads what it writes.
    process_result r = run_line("find \"an\" fruit.txt >> fruit.txt");
    EXPECT_EQ(r.err, "FRUIT.TXT is the command's own output: not read\r\n");
    // The unchanged text shows that not even the heading was appended before the refusal.
    EXPECT_EQ(tree.read("work/fruit.txt"), "Banana\r\napple pie\r\ncherry\r\nbanana split\r\n");
}

TEST_F(DosUtilities, SortOrdersLinesWithoutRegardToCase) {
    // With /+2 the keys of carrot and bean are "arrot" and "ean", so carrot comes first although
    // bean sorts before it as a whole. Columns count from 1, which is why /+0 is refused.
    expect_runs({
        {"sort < fruit.txt", "apple pie\r\nBanana\r\nbanana split\r\ncherry\r\n", "", 0},
        {"sort /r fruit.txt", "cherry\r\nbanana split\r\nBanana\r\napple pie\r\n", "", 0},
        {"type veg.txt | sort /+2", "carrot\r\nbean\r\n", "", 0},
        {"sort /+0 < veg.txt", "", "Invalid switch - /+0\r\n", 1},
        {"sort nothere.txt", "", "File not found - NOTHERE.TXT\r\n", 1},
        {"sort a b", "", "Too many parameters - b\r\n", 1},
    });
    // Redirected input has no file name to report, so the message speaks of the input instead of
    // naming VEG.TXT.
    process_result r = run_line("sort < veg.txt >> veg.txt");
    EXPECT_EQ(r.err, "The input is the command's own output: not read\r\n");
    EXPECT_EQ(tree.read("work/veg.txt"), "carrot\nbean\n");
}

// A line is what lies between line ends, a CR before LF not counted, up to
// a Ctrl-Z or the end of a file without a last line end; the text is found
// only inside a line, wherever the reads of the file happen to fall.
TEST_F(DosUtilities, FindAndSortTakeTheLinesOfDosText) {
    // Five lines by DOS rules: "one x", "two", an empty one, "three X" and "four x". The Ctrl-Z
    // cuts off " five x", so /C /I counts 3 lines.
    tree.file("work/ends.txt", "one x\r\ntwo\n\r\nthree X\nfour x\x1a five x\n");
    tree.file("work/open.txt", "b x\na x");
    expect_runs({
        {"find /n \"x\" ends.txt", "\r\n---------- ENDS.TXT\r\n[1]one x\r\n[5]four x\r\n", "", 0},
        {"find /v /n /i \"x\" ends.txt", "\r\n---------- ENDS.TXT\r\n[2]two\r\n[3]\r\n", "", 0},
        {"find /c /i \"x\" ends.txt open.txt",
         "---------- ENDS.TXT: 3\r\n---------- OPEN.TXT: 2\r\n", "", 0},
        // Only inside a line: not across its CR LF, nor into the next.
        {"find /c \"x\r\" ends.txt", "---------- ENDS.TXT: 0\r\n", "", 1},
        {"find /c \"two\n\" ends.txt", "---------- ENDS.TXT: 0\r\n", "", 1},
        {"find /n \"\" open.txt", "\r\n---------- OPEN.TXT\r\n[1]b x\r\n[2]a x\r\n", "", 0},
        {"sort ends.txt", "\r\nfour x\r\none x\r\nthree X\r\ntwo\r\n", "", 0},
        {"sort open.txt", "a x\r\nb x\r\n", "", 0},
    });

    // Lines long and short around the reads of a file, matches among them.
    std::string big;
    long number = 0;
    std::string expected = "\r\n---------- BIG.TXT\r\n";
    while (big.size() < 4'000'000) {
        ++number;
        // In the long lines the text starts at the last of 1,100,000 letters n, so a search meets
        // a great many false starts and the match lies at the very end of the line. The short
        // matching lines are the multiples of 997, eight of them up to 7976.
        std::string line = number % 997 == 0    ? "a needle " + std::to_string(number)
                           : number % 1999 == 0 ? std::string(1'100'000, 'n') + "eedle"
                                                : "hay " + std::to_string(number);
        if (line.find("needle") != std::string::npos) {
            expected += "[" + std::to_string(number) + "]" + line + "\r\n";
        }
        big += line + "\r\n";
    }
    tree.file("work/big.txt", big);
    process_result r = run_line("find /n \"needle\" big.txt");
    // Sizes are compared first, and the contents as a plain truth value, so that a failure does
    // not print megabytes of text.
    EXPECT_EQ(r.out.size(), expected.size());
    EXPECT_TRUE(r.out == expected);
    r = run_line("find /c /v /i \"NEEDLE\" big.txt");
    // A bracket stands only in the number before a found line, so counting them gives the matches:
    // 8 short and 4 long lines make 12, and /V must count 7996 - 12 = 7984.
    long needles = std::count(expected.begin(), expected.end(), '[');
    EXPECT_EQ(r.out, "---------- BIG.TXT: " + std::to_string(number - needles) + "\r\n");
}

// Equal keys keep the order they came in, forward and with /R, through more
// lines than are sorted in one run; the key from the column on is compared
// past its first bytes and by length.
TEST_F(DosUtilities, SortIsStableAndComparesWholeKeys) {
    std::vector<std::string> words;
    for (int k = 0; k < 4000; ++k) {
        // 7919 and 4000 share no factor, so k * 7919 % 4000 gives each number from 0 to 3999 once,
        // in scattered order: 0, 3919, 3838 and so on. The long common prefix makes the keys
        // differ only after their first 14 bytes.
        words.push_back("Common prefix " + std::to_string(k * 7919 % 4000));
    }
    std::string input;
    std::vector<std::string> lines;
    // Three passes over the words give 12,000 lines. The three spellings of a word lie 4000 lines
    // apart but are equal without regard to case, so a sort that is not stable would mix up their
    // order. The form "%" leaves the word as it is.
    for (const char* form : {"%", "lower", "UPPER"}) {
        for (const auto& w : words) {
            std::string line = w;
            if (std::string(form) == "lower") {
                std::transform(line.begin(), line.end(), line.begin(), ::tolower);
            } else if (std::string(form) == "UPPER") {
                std::transform(line.begin(), line.end(), line.begin(), ::toupper);
            }
            lines.push_back(line);
            input += line + "\n";
        }
    }
    tree.file("work/many.txt", input);
    auto folded = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), ::tolower);
        return s;
    };
    for (bool reverse : {false, true}) {
        std::vector<std::string> order = lines;
        // Reverse order swaps the operands instead of turning the sorted list round, which would
        // also turn round equal lines. So /R starts with "Common prefix 999", then its lower case
        // and upper case forms, in the order they came in.
        std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
            return reverse ? folded(b) < folded(a) : folded(a) < folded(b);
        });
        std::string expected;
        for (const auto& line : order) {
            expected += line + "\r\n";
        }
        process_result r = run_line(reverse ? "sort /r many.txt" : "sort many.txt");
        EXPECT_TRUE(r.out == expected) << reverse;
        EXPECT_EQ(r.exit_status, 0);
    }
    tree.file("work/keys.txt",
              "xxabcdefghijk\nxXABCDEFGHIJ\nyabcdefghijkl\nx\nab\nzz\xe9\nzZz\nxxabcdefgha\n");
    // With /+3 the lines "x" and "ab" have empty keys, so they come first and keep their order. A
    // key that is the beginning of another sorts before it: "ABCDEFGHIJ" comes before
    // "abcdefghijk". The byte 0xE9 sorts after z, so bytes above 127 must not be compared as
    // negative numbers.
    expect_runs({
        {"sort /+3 keys.txt",
         "x\r\nab\r\nxxabcdefgha\r\nxXABCDEFGHIJ\r\nxxabcdefghijk\r\nyabcdefghijkl\r\nzZz\r\nzz\xe9"
         "\r\n",
         "", 0},
        {"sort /+2 /r keys.txt",
         "zz\xe9\r\nzZz\r\nxxabcdefghijk\r\nxXABCDEFGHIJ\r\nxxabcdefgha\r\nab\r\nyabcdefghijkl\r\nx"
         "\r\n",
         "", 0},
    });
}

TEST_F(DosUtilities, TheirStatusIsTheErrorLevel) {
    // "if errorlevel 1" holds for a status of 1 or more. The first FIND matches nothing and leaves
    // 1; the second matches and must set it back to 0, or "found" would not be printed.
    tree.file("work/levels.bat", "@echo off\n"
                                 "find \"zz\" veg.txt > nul\n"
                                 "if errorlevel 1 echo not found\n"
                                 "find \"bean\" veg.txt > nul\n"
                                 "if not errorlevel 1 echo found\n");
    EXPECT_EQ(run_line("levels").out, "not found\r\nfound\r\n");
}

TEST_F(DosUtilities, HostProgramsOfTheirNamesStayReachableByPath) {
    chmod(tree.file("bin/find", "#!/bin/sh\necho host find\n").c_str(), 0755);
    EXPECT_EQ(run_line("find /c \"an\" fruit.txt").out, "---------- FRUIT.TXT: 2\r\n");
    // The script's LF comes through without a CR: output of a host program is not rewritten,
    // unlike that of the interpreter's own FIND.
    EXPECT_EQ(run_line("c:\\bin\\find").out, "host find\n");
}

TEST_F(DosUtilities, TreeDrawsTheDirectoriesAndWithSlashFTheirFiles) {
    tree.file("work/t/a.txt", "");
    tree.file("work/t/one/b.txt", "");
    tree.dir("work/t/one/deep");
    tree.dir("work/t/two");
    tree.dir("work/t/.hid");
    // The link leads back to the directory that holds t, so following it would go round without
    // end. It is drawn as a directory but not entered, and .hid is not drawn at all.
    std::filesystem::create_directory_symlink(tree.path("work"), tree.path("work/t/two/loop"));
    process_result r = run_line("tree t /a");
    auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 3U) << r.out;
    EXPECT_EQ(lines[0], "Directory PATH listing");
    // The serial number itself is left out: the 25 characters compared end just before it.
    EXPECT_EQ(lines[1].substr(0, 25), " Volume Serial Number is ");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
              (std::vector<std::string>{"C:\\work\\t", "+---one", "|   \\---deep", "\\---two",
                                        "    \\---loop"}));
    r = run_line("tree c:\\work\\t /f /a");
    lines = lines_of(r.out);
    // Files come before the subdirectories, followed by a line that holds only the bars. Below
    // "two", the last directory of its level, blanks replace the bar.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
              (std::vector<std::string>{"C:\\work\\t", "|   a.txt", "|", "+---one", "|   |   b.txt",
                                        "|   |", "|   \\---deep", "\\---two", "    \\---loop"}));
    // Lines drawn in code page 437 (a file gets its bytes unchanged).
    r = run_line("tree t");
    // The literal is split before "deep" because d and e are hex digits and would otherwise be
    // read as part of the \xC4 escape.
    EXPECT_TRUE(contains(r.out, "\xC3\xC4\xC4\xC4one\r\n\xB3   \xC0\xC4\xC4\xC4"
                                "deep\r\n"))
        << r.out;
    r = run_line("tree t\\one\\deep /a");
    EXPECT_EQ(lines_of(r.out).at(2), "C:\\work\\t\\one\\deep");
    // This line takes the place of the drawing when a directory has no subdirectories; the two
    // heading lines and the path are printed as before.
    EXPECT_EQ(lines_of(r.out).at(3), "No subdirectories exist");
    expect_runs({
        {"tree nothere", "", "Invalid path\r\n", 1},
        {"tree q:\\", "", "Invalid drive specification\r\n", 1},
        {"tree /x", "", "Invalid switch - /x\r\n", 1},
    });
}

TEST_F(DosUtilities, AttribShowsAttributesAndSetsReadOnlyOnly) {
    tree.file("work/a/.hidden", "");
    tree.file("work/a/plain.txt", "");
    tree.file("work/a/sub/deep.txt", "");
    // Group write is set at the start so that clearing R later can be seen to bring back the
    // owner's write permission alone: 0664 becomes 0444, then 0644.
    chmod(tree.path("work/a/plain.txt").c_str(), 0664);
    // The path begins in column 12, after the attribute letters. The pattern *.* takes in names
    // that start with a dot and leaves out the directory sub. Trying to change H, S or A is an
    // error with its own reason, not silently ignored.
    expect_runs({
        {"attrib a\\*.*",
         "A   H      C:\\work\\a\\.hidden\r\nA          C:\\work\\a\\plain.txt\r\n", "", 0},
        {"attrib /s a\\*.txt",
         "A          C:\\work\\a\\plain.txt\r\nA          C:\\work\\a\\sub\\deep.txt\r\n", "", 0},
        {"attrib +h a\\plain.txt", "",
         "Hidden here means a name that starts with a dot: H is not set or cleared\r\n", 1},
        {"attrib -s a\\plain.txt", "",
         "There are no system files here: S is not set or cleared\r\n", 1},
        {"attrib +a a\\plain.txt", "",
         "Every file here keeps the archive attribute: A is not set or cleared\r\n", 1},
        {"attrib a\\nothere.txt", "", "File not found - a\\nothere.txt\r\n", 1},
        {"attrib a b", "", "Too many parameters - b\r\n", 1},
    });
    EXPECT_EQ(run_line("attrib +r a\\plain.txt").exit_status, 0);
    EXPECT_EQ(mode_of("work/a/plain.txt"), 0444U);
    EXPECT_EQ(run_line("attrib a\\plain.txt").out, "A    R     C:\\work\\a\\plain.txt\r\n");
    // Clearing gives the owner write permission, nobody else.
    EXPECT_EQ(run_line("attrib -r a\\plain.txt").exit_status, 0);
    EXPECT_EQ(mode_of("work/a/plain.txt"), 0644U);
    run_line("attrib +r /s a\\*.txt");
    // The test gave deep.txt no mode of its own, so just the write bits are checked, not a whole
    // mode.
    EXPECT_EQ(mode_of("work/a/sub/deep.txt") & 0222, 0U);
}

TEST_F(DosUtilities, DeltreeDeletesATreeWhenToldSo) {
    tree.file("work/old/x.txt", "");
    tree.file("work/old/sub/y.txt", "");
    tree.file("outside/keep.txt", "kept");
    // The link leads out of the tree being deleted, so the file behind it shows whether the
    // deletion went through it.
    std::filesystem::create_directory_symlink(tree.path("outside"), tree.path("work/old/link"));
    tree.file("work/two/z.txt", "");
    // No: nothing goes; end of input: nothing goes either.
    process_result r = run_line("deltree old", "n\n");
    EXPECT_EQ(r.out, "Delete directory \"old\" and all its subdirectories? [yn] n\r\n");
    EXPECT_TRUE(tree.exists("work/old/x.txt"));
    // Run without an answer, the question meets the end of input, which must count as No.
    run_line("deltree old");
    EXPECT_TRUE(tree.exists("work/old/x.txt"));
    r = run_line("deltree old", "y\n");
    EXPECT_EQ(r.out, "Delete directory \"old\" and all its subdirectories? [yn] y\r\n"
                     "Deleting old...\r\n");
    EXPECT_FALSE(tree.exists("work/old"));
    // A link inside is taken away, never followed.
    EXPECT_EQ(tree.read("outside/keep.txt"), "kept");
    r = run_line("deltree /y two fruit.txt nothere");
    // The missing name is passed over without a message and the status stays 0. With /Y a plain
    // file goes as well as a directory, and no question is shown.
    EXPECT_EQ(r.out, "Deleting two...\r\nDeleting fruit.txt...\r\n");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_FALSE(tree.exists("work/two"));
    EXPECT_FALSE(tree.exists("work/fruit.txt"));
    // /Y answers the question but does not lift these refusals: a root, with or without its drive
    // letter, and the current directory stay.
    expect_runs({
        {"deltree /y c:\\", "", "The root directory of a drive is not deleted\r\n", 1},
        {"deltree /y \\", "", "The root directory of a drive is not deleted\r\n", 1},
        {"deltree /y c:\\work", "", "Attempt to remove current directory\r\n", 1},
        {"deltree", "", "Required parameter missing\r\n", 1},
    });
    EXPECT_TRUE(tree.exists("work/veg.txt"));
}

// A directory that holds another drive, or C:\Swap mounted apart, is not
// deleted: that drive's files were never named.
TEST_F(DosUtilities, DeltreeLeavesATreeThatHoldsAnotherDrive) {
    tree.file("work/host/d/data.txt", "kept");
    tree.file("work/host/own.txt", "");
    tree.file("work/host/swap/CD.Tmp", "kept");
    tree.file("work/plain/x.txt", "");
    for (const std::string inside : {"d", "swap"}) {
        // Mounts are pairs of DOS path and host directory separated by semicolons. The first round
        // puts D: on work/host/d, the second puts C:\SWAP on work/host/swap, both also reachable
        // through C:\work\host.
        mounts = "C:\\=" + tree.str() + ";" + (inside == "d" ? "D:\\=" : "C:\\SWAP=") +
                 tree.path("work/host/" + inside).string();
        // Both the directory above the mount and the mounted directory itself are refused. When
        // named by its path on C:, the swap directory is reported by its mounted name, C:\SWAP.
        expect_runs({
            {"deltree /y host", "", "Access denied - C:\\work\\host\r\n", 1},
            {"deltree /y c:\\work\\host\\" + inside, "",
             inside == "d" ? "The root directory of a drive is not deleted\r\n"
                           : "Access denied - C:\\SWAP\r\n",
             1},
        });
        EXPECT_EQ(tree.read("work/host/" + inside + (inside == "d" ? "/data.txt" : "/CD.Tmp")),
                  "kept");
        // own.txt belongs to C: and could have been deleted, so its survival shows that the mount
        // is looked for before anything is removed.
        EXPECT_TRUE(tree.exists("work/host/own.txt"));
    }
    // The mount of the last round is still in place: it protects the tree that holds it, not
    // others on the drive.
    expect_runs({{"deltree /y plain", "Deleting plain...\r\n", "", 0}});
    EXPECT_FALSE(tree.exists("work/plain"));
}

TEST_F(DosUtilities, MoveMovesFilesAndRenamesDirectories) {
    tree.dir("work/into");
    tree.file("work/a.log", "a");
    tree.file("work/b.log", "b");
    tree.dir("work/olddir/inner");
    // A directory with the name of the file to be moved stands in the way at the destination,
    // which makes "move fruit.txt into" end in Access denied.
    tree.dir("work/into/fruit.txt");
    // The order matters: greens.txt is the renamed veg.txt, and newdir the renamed olddir, and
    // later cases use the new names. A directory can get a new name where it is but cannot be
    // moved into another one.
    expect_runs({
        {"move *.log into",
         "C:\\work\\a.log => C:\\work\\into\\a.log [ok]\r\n"
         "C:\\work\\b.log => C:\\work\\into\\b.log [ok]\r\n",
         "", 0},
        {"move veg.txt,fruit.txt into\\one.txt", "",
         "Cannot copy or move several files into one file\r\n", 1},
        {"move veg.txt veg.txt", "", "File cannot be copied onto itself\r\n", 1},
        {"move fruit.txt into", "", "Access denied - C:\\work\\into\\fruit.txt\r\n", 1},
        {"move veg.txt greens.txt", "C:\\work\\veg.txt => C:\\work\\greens.txt [ok]\r\n", "", 0},
        {"move olddir newdir", "C:\\work\\olddir => C:\\work\\newdir [ok]\r\n", "", 0},
        {"move newdir into\\newdir", "",
         "Cannot move newdir: a directory is only renamed, in its own directory\r\n", 1},
        {"move greens.txt nothere\\x.txt", "", "Invalid directory\r\n", 1},
        {"move nothere.txt into", "", "File not found\r\n", 1},
        {"move greens.txt", "", "Required parameter missing\r\n", 1},
    });
    EXPECT_EQ(tree.read("work/into/a.log"), "a");
    EXPECT_FALSE(tree.exists("work/a.log"));
    EXPECT_TRUE(tree.exists("work/newdir/inner"));
    // The failed move to a missing directory must leave its source where it was.
    EXPECT_TRUE(tree.exists("work/greens.txt"));
    EXPECT_TRUE(tree.exists("work/fruit.txt"));
    // Asked before a file is replaced: No keeps both.
    tree.file("work/into/greens.txt", "old");
    process_result r = run_line("move /-y greens.txt into", "n\n");
    EXPECT_EQ(r.out, "Overwrite C:\\work\\into\\greens.txt (Yes/No/All)? n\r\n");
    EXPECT_EQ(tree.read("work/into/greens.txt"), "old");
    EXPECT_TRUE(tree.exists("work/greens.txt"));
    r = run_line("move /y greens.txt into");
    // These are the first bytes of veg.txt with their LF line ends, so renaming and then replacing
    // changed nothing in them.
    EXPECT_EQ(tree.read("work/into/greens.txt"), "carrot\nbean\n");
}

// MOVE takes its sources (one name or pattern, or names joined by commas)
// and one destination: a name more, such as the entry that the browser
// adds to a line typed over a row, moves nothing.
TEST_F(DosUtilities, MoveTakesItsSourcesAndOneDestination) {
    tree.dir("work/into");
    tree.dir("work/sub");
    for (const char* name : {"a.log", "b.log", "c.log", "d.log"}) {
        tree.file(std::string("work/") + name, name);
    }
    // Without a comma, "a.log b.log into" reads as source, destination and one name too many. A
    // blank before or after the comma still joins the names. The refused lines come first, and the
    // later moves of a.log and b.log succeed only if those lines moved nothing.
    expect_runs({
        {"move a.log b.log into", "", "Too many parameters - into\r\n", 1},
        {"move a.log,b.log into sub", "", "Too many parameters - sub\r\n", 1},
        {"move /y a.log c:\\work\\into sub", "", "Too many parameters - sub\r\n", 1},
        {"move *.log into sub", "", "Too many parameters - sub\r\n", 1},
        {"move a.log, b.log into",
         "C:\\work\\a.log => C:\\work\\into\\a.log [ok]\r\n"
         "C:\\work\\b.log => C:\\work\\into\\b.log [ok]\r\n",
         "", 0},
        {"move c.log ,d.log into",
         "C:\\work\\c.log => C:\\work\\into\\c.log [ok]\r\n"
         "C:\\work\\d.log => C:\\work\\into\\d.log [ok]\r\n",
         "", 0},
        {"move ,", "", "Required parameter missing\r\n", 1},
    });
    EXPECT_TRUE(tree.exists("work/into/d.log"));
    EXPECT_FALSE(tree.exists("work/sub/a.log"));
}

// "dest\\*.*" names the directory to copy into, made when missing, as
// installers write it.
TEST_F(DosUtilities, XcopyTakesADestinationOfEveryNameAsItsDirectory) {
    tree.file("work/src/a.txt", "a");
    tree.file("work/src/sub/b.txt", "b");
    tree.dir("work/old");
    // No question is asked here, since the pattern already says that the target is a directory;
    // "*" serves as well as "*.*". Just the last directory of the path is made: for nothere\x the
    // parent is missing too, so the copy fails with status 4.
    expect_runs({
        {"xcopy /s src\\*.* c:\\work\\dest\\*.*",
         "C:\\work\\src\\a.txt\r\nC:\\work\\src\\sub\\b.txt\r\n        2 File(s) copied\r\n", "",
         0},
        {"xcopy src\\a.txt one\\*.*", "C:\\work\\src\\a.txt\r\n        1 File(s) copied\r\n", "",
         0},
        {"xcopy src\\a.txt old\\*", "C:\\work\\src\\a.txt\r\n        1 File(s) copied\r\n", "", 0},
        {"xcopy src\\a.txt nothere\\x\\*.*", "", "Invalid directory\r\n", 4},
    });
    EXPECT_EQ(tree.read("work/dest/sub/b.txt"), "b");
    EXPECT_EQ(tree.read("work/one/a.txt"), "a");
    EXPECT_EQ(tree.read("work/old/a.txt"), "a");
}

TEST_F(DosUtilities, XcopyCopiesTreesAndAsksWhatANewTargetIs) {
    tree.file("work/src/a.txt", "a");
    tree.file("work/src/sub/b.txt", "b");
    tree.dir("work/src/empty");
    tree.file("work/src/.hidden", "h");
    process_result r = run_line("xcopy src copy1 /s", "d\n");
    EXPECT_EQ(r.out,
              "Does copy1 specify a file name or directory name on the target (F = file, D = "
              "directory)? d\r\n"
              "C:\\work\\src\\a.txt\r\nC:\\work\\src\\sub\\b.txt\r\n        2 File(s) copied\r\n");
    EXPECT_EQ(tree.read("work/copy1/sub/b.txt"), "b");
    // /S leaves out directories with nothing to copy, and the /E run below brings them along. The
    // file with the leading dot is not copied, and the count of 2 leaves it out.
    EXPECT_FALSE(tree.exists("work/copy1/empty"));
    EXPECT_FALSE(tree.exists("work/copy1/.hidden"));
    // The backslash at the end marks the new target as a directory, so this run needs no answer.
    r = run_line("xcopy src copy2\\ /e");
    EXPECT_TRUE(tree.exists("work/copy2/empty"));
    EXPECT_EQ(tree.read("work/copy2/a.txt"), "a");
    // One file to a new name, as a file.
    r = run_line("xcopy src\\a.txt single.txt", "f\n");
    EXPECT_EQ(tree.read("work/single.txt"), "a");
    // Without a destination, into the current directory; /P asks for each.
    tree.dir("work/here");
    // The following runs begin in this directory until start is set back to work, which the
    // relative paths after that rely on.
    start = "work/here";
    r = run_line("xcopy ..\\src\\*.txt /p", "n\n");
    EXPECT_EQ(r.out, "C:\\work\\src\\a.txt (Y/N)? n\r\n        0 File(s) copied\r\n");
    run_line("xcopy ..\\src\\*.txt");
    EXPECT_EQ(tree.read("work/here/a.txt"), "a");
    start = "work";
    // Only a.txt matches, yet the answer F is refused: a pattern counts as several files whatever
    // it finds.
    expect_runs({{"xcopy src\\*.txt one.txt",
                  "Does one.txt specify a file name or directory name on the target (F = file, "
                  "D = directory)? f\r\n",
                  "Cannot copy or move several files into one file\r\n", 4}},
                "f\n");
    // Status 4 marks a copy that could not be made as asked, 1 that no file was found, and 2 that
    // input ended at the question. Naming a file as its own target fails before any count is
    // printed; reaching it through its directory, as in "src\a.txt src", still prints the count of
    // 0. The target copy1\a.txt exists from the first copy, so those lines ask nothing.
    expect_runs({
        // The end of input answers no question.
        {"xcopy src\\a.txt new.txt",
         "Does new.txt specify a file name or directory name on the target (F = file, D = "
         "directory)? \r\n",
         "", 2},
        {"xcopy src src\\inner /s", "", "Cannot perform a cyclic copy\r\n", 4},
        {"xcopy src\\a.txt src\\a.txt", "", "File cannot be copied onto itself\r\n", 4},
        {"xcopy q:\\x y", "", "Invalid drive specification\r\n", 4},
        {"xcopy src\\a.txt src", "        0 File(s) copied\r\n",
         "File cannot be copied onto itself\r\n", 4},
        {"xcopy nothere\\*.txt x", "", "Invalid path\r\n", 4},
        {"xcopy src\\*.none copy1", "", "File not found - src\\*.none\r\n", 1},
        // One file onto a file, with /S too, when there is none.
        {"xcopy src\\nothere.txt copy1\\a.txt /s", "", "File not found - src\\nothere.txt\r\n", 1},
        {"xcopy src\\.hidden copy1\\a.txt /s", "", "File not found - src\\.hidden\r\n", 1},
        {"xcopy src\\a.txt nothere\\x\\", "", "Invalid directory\r\n", 4},
    });
    // The cyclic copy must be refused before its target directory is made.
    EXPECT_FALSE(tree.exists("work/src/inner"));
    // Asked before a file is replaced.
    r = run_line("xcopy src\\a.txt copy1 /-y", "n\n");
    EXPECT_EQ(r.out,
              "Overwrite C:\\work\\copy1\\a.txt (Yes/No/All)? n\r\n        0 File(s) copied\r\n");
    // The target already held "a" from the first copy, so it is changed here to make the
    // overwriting visible.
    tree.file("work/copy1/a.txt", "changed");
    r = run_line("xcopy src\\*.txt copy1 /y");
    EXPECT_EQ(tree.read("work/copy1/a.txt"), "a");
}

} // namespace
} // namespace tovik::test
