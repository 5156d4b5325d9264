// TYPE, MORE, DEL, COPY, REN, MD and RD, on a small tree that holds mixed
// case names, a hidden file, a read-only file and names that only an
// alias can reach.
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "interpreter_fixture.h"

namespace tovik::test {
namespace {

// Builds a known directory tree, runs one command line of the interpreter in it, and compares
// output, error text and exit status with exact strings, then looks at the tree on the host for
// the effect. The base dos_machine first makes the work and swap directories; sample_machine then
// fills work. The FileCommands fixture is itself such a machine, so its tests can call run_line
// directly, and lines run that way share one tree. Tests whose cases would disturb each other
// build a separate local machine per case and leave the fixture's own tree alone.
struct sample_machine : dos_machine {
    sample_machine() {
        tree.file("work/Readme.TXT", "read me\n");
        // These three names belong together: *.e has to match name.e and Note.E, whatever their
        // case, yet leave nested.ex, whose extension merely begins with e. Renaming one of them
        // changes the expected results of the DEL, COPY and REN tables.
        tree.file("work/name.e", "n");
        tree.file("work/Note.E", "N");
        tree.file("work/nested.ex", "x");
        tree.file("work/.hidden", "h");
        tree.file("work/long name.txt", "long");
        // The name starts with an escape byte and a bracket, so a test types its alias 2JRED~1
        // instead. The hex escape ends at the bracket, which is not a hex digit.
        tree.file("work/\x1b[2Jred", "escape");
        tree.file("work/Sub/inner.txt", "inner");
        tree.dir("work/alpha");
        auto locked = tree.file("work/locked.txt", "locked");
        // Takes away write permission for everyone, the mode that the "Access denied" cases of
        // DEL, COPY and redirection depend on. It comes after the file is written, since the
        // content has to be in place first.
        chmod(locked.c_str(), 0444);
    }

    // Which of these names the tree holds, for a picture of the effect.
    std::string present(const std::vector<std::string>& names) const {
        // Gives one mark and name per entry, in the order passed in, each followed by a space:
        // "+work/Sub -work/name.e ". Expected strings therefore need the same order and the
        // trailing space.
        std::string shown;
        for (const auto& name : names) {
            shown += (tree.exists(name) ? "+" : "-") + name + " ";
        }
        return shown;
    }
};

// Cases that change the tree run each on a fresh machine of their own.
class FileCommands : public ::testing::Test, public sample_machine {};

TEST_F(FileCommands, TypeAndMoreCopyBytesUnchanged) {
    // The length is given because the text holds a zero byte; without it the string would end
    // after "binary". The 16 bytes also include 0xFF, a CR LF pair, a two-byte UTF-8 letter and a
    // lone LF, so any translation of line ends or characters would show.
    const std::string bytes("binary\0\xff\r\ncaf\xC3\xA9\n", 16);
    tree.file("work/data.bin", bytes);
    // The same bytes must come through by plain name, by full path in another case, by redirected
    // input with and without spaces, and through a pipe.
    for (const std::string line :
         {"type data.bin", "TYPE C:\\WORK\\DATA.BIN", "more data.bin", "more c:\\work\\data.bin",
          "more<data.bin", "more < c:\\work\\data.bin", "type data.bin | more"}) {
        process_result r = run_line(line);
        EXPECT_EQ(r.out, bytes) << line;
        EXPECT_EQ(r.exit_status, 0) << line;
    }
    EXPECT_EQ(run_line("type longna~1.txt").out, "long");
    EXPECT_EQ(run_line("type 2JRED~1").out, "escape");
    // Without a file name MORE copies its standard input, here the second argument of run_line.
    EXPECT_EQ(run_line("more", "from input\n").out, "from input\n");
}

TEST_F(FileCommands, TypeReportsWhatItCannotShow) {
    struct failure {
        std::string line;
        std::string error;
    };
    // The wording tells the cases apart: a missing file in an existing directory, a missing
    // directory on the way, a drive that DOS_MOUNTS does not name, and a directory given where a
    // file is needed. MORE must report a missing file alike whether it is an argument or a
    // redirection.
    for (const auto& f : std::vector<failure>{{"type nosuch.txt", "File not found\r\n"},
                                              {"type", "Required parameter missing\r\n"},
                                              {"type alpha", "Access denied\r\n"},
                                              {"type c:\\nosuch\\x", "Path not found\r\n"},
                                              {"type q:\\x", "Invalid drive specification\r\n"},
                                              {"more<nosuch.txt", "File not found\r\n"},
                                              {"more nosuch.txt", "File not found\r\n"}}) {
        process_result r = run_line(f.line);
        EXPECT_EQ(r.err, f.error) << f.line;
        EXPECT_EQ(r.exit_status, 1) << f.line;
    }
}

TEST_F(FileCommands, DelDeletesWhatItsPatternNames) {
    struct deletion {
        std::string line;
        std::string input;
        std::string error;
        std::string after;
    };
    // The order here is the order of the marks in each expected picture below, so a name added or
    // moved means changing all of those strings. locked.txt is left out; its effect shows in the
    // error text of the confirmed *.* case.
    const std::vector<std::string> names = {
        "work/name.e",  "work/Note.E",        "work/nested.ex", "work/Readme.TXT",
        "work/.hidden", "work/Sub/inner.txt", "work/Sub",       "work/long name.txt"};
    // A confirmed *.* removes the ordinary files, passes over the hidden file and the directory,
    // and still reports "Access denied" for locked.txt. The hidden file goes when it is named
    // outright. A second file name is refused before anything is deleted, so even the first file
    // stays. With /q a directory is emptied without an answer being supplied, but the directory
    // itself remains.
    const std::vector<deletion> cases = {
        {"del name.e", "", "",
         "-work/name.e +work/Note.E +work/nested.ex +work/Readme.TXT "
         "+work/.hidden +work/Sub/inner.txt +work/Sub +work/long name.txt "},
        {"ERASE *.e", "", "",
         "-work/name.e -work/Note.E +work/nested.ex +work/Readme.TXT "
         "+work/.hidden +work/Sub/inner.txt +work/Sub +work/long name.txt "},
        {"del c:\\work\\readme.txt longna~1.txt", "", "Too many parameters - longna~1.txt\r\n",
         "+work/name.e +work/Note.E +work/nested.ex +work/Readme.TXT +work/.hidden "
         "+work/Sub/inner.txt +work/Sub +work/long name.txt "},
        {"del *.*", "y\n", "Access denied\r\n",
         "-work/name.e -work/Note.E -work/nested.ex -work/Readme.TXT "
         "+work/.hidden +work/Sub/inner.txt +work/Sub -work/long name.txt "},
        {"del *.*", "n\n", "",
         "+work/name.e +work/Note.E +work/nested.ex +work/Readme.TXT "
         "+work/.hidden +work/Sub/inner.txt +work/Sub +work/long name.txt "},
        {"del /q sub", "", "",
         "+work/name.e +work/Note.E +work/nested.ex +work/Readme.TXT "
         "+work/.hidden -work/Sub/inner.txt +work/Sub +work/long name.txt "},
        {"del .hidden", "", "",
         "+work/name.e +work/Note.E +work/nested.ex +work/Readme.TXT "
         "-work/.hidden +work/Sub/inner.txt +work/Sub +work/long name.txt "},
        {"del nosuch*", "", "File not found\r\n",
         "+work/name.e +work/Note.E +work/nested.ex +work/Readme.TXT +work/.hidden "
         "+work/Sub/inner.txt +work/Sub +work/long name.txt "},
    };
    for (const auto& c : cases) {
        // A fresh tree for each case.
        sample_machine fresh;
        process_result r = fresh.run_line(c.line, c.input);
        EXPECT_EQ(r.err, c.error) << c.line;
        // Comparing the whole picture catches a file deleted by mistake as well as one wrongly
        // left behind.
        EXPECT_EQ(fresh.present(names), c.after) << c.line;
    }
}

// Only a yes deletes every file: any other answer, an empty one or none at
// all leaves them.
TEST(DelConfirmation, OnlyAYesDeletesEveryFile) {
    struct answer {
        std::string typed;
        bool deletes;
    };
    // Leading blanks before the y are allowed and case does not matter. The last two entries
    // differ: "\n" is an empty line, while "" is the end of input with no line at all.
    for (const auto& a : std::vector<answer>{{"y\n", true},
                                             {"Y\n", true},
                                             {"  y\n", true},
                                             {"n\n", false},
                                             {"N\n", false},
                                             {"x\n", false},
                                             {"\n", false},
                                             {"", false}}) {
        sample_machine fresh;
        process_result r = fresh.run_line("del *.*", a.typed);
        EXPECT_TRUE(contains(r.out, "Are you sure (Y/N)?")) << '"' << a.typed << '"';
        // name.e stands for the files that *.* matches: it must be gone exactly when the answer
        // counts as yes. The exit status is not compared, because locked.txt makes even a
        // confirmed run report an error.
        EXPECT_EQ(!fresh.tree.exists("work/name.e"), a.deletes) << '"' << a.typed << '"';
        // *.* does not reach into subdirectories, so this file stays under either answer.
        EXPECT_TRUE(fresh.tree.exists("work/Sub/inner.txt")) << '"' << a.typed << '"';
    }
}

TEST_F(FileCommands, DelLeavesAReadOnlyFileAndSaysSo) {
    process_result r = run_line("del locked.txt");
    EXPECT_EQ(r.err, "Access denied\r\n");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(tree.exists("work/locked.txt"));
    // Shows that the refusal above comes from the file's mode: a writable file in the same
    // directory is deleted, here through its alias because of the escape byte in its name.
    EXPECT_EQ(run_line("del 2JRED~1").exit_status, 0);
    EXPECT_FALSE(tree.exists("work/\x1b[2Jred"));
}

// Also for the superuser, whom the system would let write.
TEST_F(FileCommands, ARedirectionLeavesAReadOnlyFileAsItIs) {
    // The link's target is relative, so it resolves within work. Writing through the link must be
    // refused just as writing to the file by name is.
    std::filesystem::create_symlink("locked.txt", tree.path("work/to-locked"));
    // Covers replacing, appending, the last command of a pipeline, and a link that leads to the
    // read-only file.
    for (const std::string line : {"echo new > locked.txt", "echo new >> c:\\work\\locked.txt",
                                   "type readme.txt | sort > locked.txt", "echo new > to-locked"}) {
        process_result r = run_line(line);
        EXPECT_EQ(r.err, "Access denied\r\n") << line;
        EXPECT_EQ(r.exit_status, 1) << line;
        // Read after each line, so that a redirection that empties the file first and fails
        // afterwards is caught at the line that did it.
        EXPECT_EQ(tree.read("work/locked.txt"), "locked") << line;
    }
}

TEST_F(FileCommands, CopyCopiesIntoDirectoriesFilesAndPatterns) {
    struct copying {
        std::string line;
        std::string out;
        std::vector<std::pair<std::string, std::string>> files; // name, content
    };
    // Names are listed when the source is a pattern or a directory, not for a single named file.
    // The count is of files written, not read: *.e into both.txt lists two names but reports 1,
    // and the content "nN" shows the order of joining. In *.bak the star takes each source's base
    // name, so Note.E becomes Note.bak. A file copied into a directory keeps the case it has on
    // disk, Readme.TXT, not the case typed.
    const std::vector<copying> cases = {
        {"copy readme.txt c:\\swap",
         "        1 file(s) copied\r\n",
         {{"swap/Readme.TXT", "read me\n"}}},
        {"COPY Readme.TXT new.txt /y",
         "        1 file(s) copied\r\n",
         {{"work/new.txt", "read me\n"}}},
        {"copy *.e c:\\swap\\",
         "name.e\r\nNote.E\r\n        2 file(s) copied\r\n",
         {{"swap/name.e", "n"}, {"swap/Note.E", "N"}}},
        {"copy *.e *.bak",
         "name.e\r\nNote.E\r\n        2 file(s) copied\r\n",
         {{"work/name.bak", "n"}, {"work/Note.bak", "N"}}},
        {"copy *.e both.txt",
         "name.e\r\nNote.E\r\n        1 file(s) copied\r\n",
         {{"work/both.txt", "nN"}}},
        {"copy longna~1.txt c:\\swap\\short.txt",
         "        1 file(s) copied\r\n",
         {{"swap/short.txt", "long"}}},
        {"copy sub c:\\swap",
         "inner.txt\r\n        1 file(s) copied\r\n",
         {{"swap/inner.txt", "inner"}}},
    };
    for (const auto& c : cases) {
        sample_machine fresh;
        process_result r = fresh.run_line(c.line);
        // The error text is added to the failure message, since a wrong output is often explained
        // there.
        EXPECT_EQ(r.out, c.out) << c.line << "\n" << r.err;
        EXPECT_EQ(r.exit_status, 0) << c.line;
        for (const auto& [name, content] : c.files) {
            EXPECT_EQ(fresh.tree.read(name), content) << c.line << ": " << name;
        }
    }
}

TEST_F(FileCommands, CopyReportsWhatItCannotCopy) {
    struct failure {
        std::string line;
        std::string error;
    };
    // The "." case names only a directory, but the target worked out from it is the source itself,
    // so it must be refused like the plain self-copy. In "c:\nosuch\x.txt" it is the target's
    // directory that is missing, which has its own message.
    for (const auto& f : std::vector<failure>{
             {"copy readme.txt readme.txt", "File cannot be copied onto itself\r\n"},
             {"copy readme.txt .", "File cannot be copied onto itself\r\n"},
             {"copy nosuch.txt x.txt", "File not found\r\n"},
             {"copy readme.txt c:\\nosuch\\x.txt", "Invalid directory\r\n"},
             {"copy", "Required parameter missing\r\n"},
             {"copy  c:\\work\\readme.txt a: ", "Invalid drive specification\r\n"},
             {"copy readme.txt locked.txt", "Access denied\r\n"}}) {
        process_result r = run_line(f.line);
        EXPECT_EQ(r.err, f.error) << f.line;
        EXPECT_NE(r.exit_status, 0) << f.line;
    }
    // The lines above all ran on this one tree, so these two reads show that neither the copies
    // onto itself nor the refused copy emptied or changed a file.
    EXPECT_EQ(tree.read("work/Readme.TXT"), "read me\n");
    EXPECT_EQ(tree.read("work/locked.txt"), "locked");
}

// Before a file is replaced COPY asks, when told to with /-Y, whatever its
// input is; the end of input answers No. Without a switch, and no terminal
// to answer, it replaces.
TEST_F(FileCommands, CopyAsksBeforeReplacingWhenToldTo) {
    // The question shows the full DOS path of the target, although the command gives just new.txt.
    const std::string asked = "Overwrite C:\\work\\new.txt (Yes/No/All)? ";
    struct asking {
        std::string line;
        std::string input;
        std::string out;
        std::string after; // work/new.txt
    };
    // The answer is echoed after the question: "n" and a line end, or the line end alone when
    // input has run out. With both switches the later /-Y wins, and joining two sources into one
    // target asks once. In the last case the "n" is supplied but not consulted, as nothing asks
    // for it.
    for (const auto& c : std::vector<asking>{
             {"copy /-y readme.txt new.txt", "n\n", asked + "n\r\n        0 file(s) copied\r\n",
              "old"},
             {"copy /-y readme.txt new.txt", "", asked + "\r\n        0 file(s) copied\r\n", "old"},
             {"copy /-y readme.txt new.txt", "y\n", asked + "y\r\n        1 file(s) copied\r\n",
              "read me\n"},
             {"copy /y /-y readme.txt+name.e new.txt", "n\n",
              asked + "n\r\n        0 file(s) copied\r\n", "old"},
             {"copy readme.txt new.txt", "n\n", "        1 file(s) copied\r\n", "read me\n"},
         }) {
        sample_machine fresh;
        // The target must exist beforehand, or there would be nothing to ask about; "old"
        // remaining afterwards proves the refusal.
        fresh.tree.file("work/new.txt", "old");
        process_result r = fresh.run_line(c.line, c.input);
        EXPECT_EQ(r.out, c.out) << c.line << " / " << c.input;
        EXPECT_EQ(fresh.tree.read("work/new.txt"), c.after) << c.line << " / " << c.input;
    }
}

// A copy over a file keeps the file's mode; over a link it replaces what
// the link leads to, and the link stays.
TEST_F(FileCommands, CopyOverAFileKeepsItsModeAndItsLinks) {
    auto kept = tree.file("work/run.sh", "old");
    // 0750 is unlike the usual mode of a newly made file, so a copy that deletes and recreates the
    // target would be noticed.
    chmod(kept.c_str(), 0750);
    tree.file("work/real/target.txt", "old");
    std::filesystem::create_symlink("real/target.txt", tree.path("work/link.txt"));
    for (const char* line : {"copy readme.txt run.sh", "copy readme.txt link.txt"}) {
        process_result r = run_line(line);
        EXPECT_EQ(r.out, "        1 file(s) copied\r\n") << line << r.err;
    }
    struct stat info {};
    ASSERT_EQ(stat(kept.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permission bits along with set-user-ID,
    // set-group-ID and sticky.
    EXPECT_EQ(info.st_mode & 07777, 0750U);
    EXPECT_EQ(tree.read("work/run.sh"), "read me\n");
    // Looks at the link itself without following it. Together with the next check it tells writing
    // through the link from replacing the link by a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(tree.path("work/link.txt")));
    EXPECT_EQ(tree.read("work/real/target.txt"), "read me\n");
}

// A copy keeps the date of its source, as on DOS, to the system's last
// digit, whichever way it is made: COPY by name, XCOPY through the
// directories it holds open.
TEST_F(FileCommands, CopiesKeepTheDateOfTheirSource) {
    // The first entry is the access time, the second the modification time, which is the one
    // compared below. Its nanoseconds are not zero, so a copy that kept only whole seconds or
    // microseconds would fail.
    const timespec then[2] = {{1000000000, 0}, {1234567890, 123456789}};
    for (const char* source : {"work/Readme.TXT", "work/Sub/inner.txt"}) {
        ASSERT_EQ(utimensat(AT_FDCWD, tree.path(source).c_str(), then, 0), 0);
    }
    // The trailing backslash says that x is a directory, so XCOPY can create it without having to
    // ask whether a file or a directory is meant.
    for (const auto& [line, copy] : std::vector<std::pair<std::string, std::string>>{
             {"copy readme.txt c:\\swap", "swap/Readme.TXT"},
             {"xcopy sub c:\\swap\\x\\", "swap/x/inner.txt"}}) {
        process_result r = run_line(line);
        ASSERT_EQ(r.exit_status, 0) << line << "\n" << r.err;
        struct stat info {};
        ASSERT_EQ(stat(tree.path(copy).c_str(), &info), 0) << line;
        EXPECT_EQ(info.st_mtim.tv_sec, then[1].tv_sec) << line;
        EXPECT_EQ(info.st_mtim.tv_nsec, then[1].tv_nsec) << line;
    }
}

// Files joined into one that is among them: the first of them is added to,
// a later one would be lost before it is read, so nothing is copied.
TEST_F(FileCommands, CopyJoinsAPatternWithoutLosingTheFileItGoesInto) {
    struct joining {
        std::string line;
        std::string out;
        std::string error;
        std::string all;   // work/all.txt after
        std::string first; // work/a.txt after
    };
    // *.txt yields a.txt, all.txt, b.txt in that order. With all.txt as target, writing A would
    // destroy "all" before its turn to be read, so the line is refused, also when the target is
    // spelled as a full path in capitals with /y. With a.txt as target its own content already
    // stands first, and adding the other two gives "A" + "all" + "B" = "AallB".
    const std::vector<joining> cases = {
        {"copy *.txt all.txt", "        0 file(s) copied\r\n",
         "File cannot be copied onto itself\r\n", "all", "A"},
        {"copy c:\\work\\*.txt c:\\work\\ALL.TXT /y", "        0 file(s) copied\r\n",
         "File cannot be copied onto itself\r\n", "all", "A"},
        {"copy *.txt a.txt", "a.txt\r\nall.txt\r\nb.txt\r\n        1 file(s) copied\r\n", "", "all",
         "AallB"},
    };
    for (const auto& c : cases) {
        // A plain dos_machine, because sample_machine brings further .txt files that the pattern
        // would also match.
        dos_machine fresh;
        fresh.tree.file("work/a.txt", "A");
        fresh.tree.file("work/all.txt", "all");
        fresh.tree.file("work/b.txt", "B");
        process_result r = fresh.run_line(c.line);
        EXPECT_EQ(r.out, c.out) << c.line;
        EXPECT_EQ(r.err, c.error) << c.line;
        // Success is expected exactly when no error text is.
        EXPECT_EQ(r.exit_status == 0, c.error.empty()) << c.line;
        EXPECT_EQ(fresh.tree.read("work/all.txt"), c.all) << c.line;
        EXPECT_EQ(fresh.tree.read("work/a.txt"), c.first) << c.line;
        EXPECT_EQ(fresh.tree.read("work/b.txt"), "B") << c.line;
    }
}

TEST_F(FileCommands, RenRenamesFilesAndDirectories) {
    struct renaming {
        std::string line;
        std::string error;
        std::vector<std::string> now_present;
        std::vector<std::string> now_missing;
    };
    // Changing only the case of a name is a real rename, so the old spelling must be gone.
    // Renaming name.e to note.e collides with Note.E, since names are compared without regard to
    // case. A renamed directory takes its contents along. The new name may not carry a drive or
    // path; the check for x.txt at the top of the tree is where C:\x.txt would appear.
    const std::vector<renaming> cases = {
        {"ren readme.txt read.me", "", {"work/read.me"}, {"work/Readme.TXT"}},
        {"RENAME readme.txt README.TXT", "", {"work/README.TXT"}, {"work/Readme.TXT"}},
        {"ren *.e *.x", "", {"work/name.x", "work/Note.x"}, {"work/name.e", "work/Note.E"}},
        {"ren longna~1.txt short.txt", "", {"work/short.txt"}, {"work/long name.txt"}},
        {"ren sub Moved", "", {"work/Moved/inner.txt"}, {"work/Sub"}},
        {"ren name.e note.e", "Duplicate file name or file not found\r\n", {"work/name.e"}, {}},
        {"ren nosuch.txt x.txt", "Duplicate file name or file not found\r\n", {}, {"work/x.txt"}},
        {"ren readme.txt c:\\x.txt",
         "Invalid parameter - c:\\x.txt\r\n",
         {"work/Readme.TXT"},
         {"x.txt"}},
        {"ren readme.txt", "Required parameter missing\r\n", {"work/Readme.TXT"}, {}},
    };
    for (const auto& c : cases) {
        sample_machine fresh;
        process_result r = fresh.run_line(c.line);
        EXPECT_EQ(r.err, c.error) << c.line;
        for (const auto& name : c.now_present) {
            EXPECT_TRUE(fresh.tree.exists(name)) << c.line << ": " << name;
        }
        for (const auto& name : c.now_missing) {
            EXPECT_FALSE(fresh.tree.exists(name)) << c.line << ": " << name;
        }
    }
}

// A directory mounted on C:\\GAMES from outside the drive: REN acts in the
// directory of the entry it renames, and leaves the mounted one in place.
TEST_F(FileCommands, RenLooksForTheNewNameBesideTheEntryAndKeepsAMountInPlace) {
    struct renaming {
        std::string line;
        std::string error;
        std::string present; // after, relative to the tree
        std::string missing;
    };
    // The current directory holds a file named old, yet renaming games\a.txt to old succeeds,
    // because the name is free in games. For the mounted directory itself, missing names the place
    // at the top of the tree where it would land if the host directory were renamed. An empty
    // missing skips that check.
    const std::vector<renaming> cases = {
        {"ren c:\\games old", "Access denied\r\n", "games/a.txt", "old"},
        {"ren c:\\games new", "Access denied\r\n", "games/a.txt", "new"},
        {"ren c:\\games\\a.txt old", "", "games/old", "games/a.txt"},
        {"ren c:\\games\\a.txt b.txt", "Duplicate file name or file not found\r\n", "games/a.txt",
         ""},
    };
    for (const auto& c : cases) {
        dos_machine fresh;
        fresh.tree.file("drive/work/old", "not this one");
        fresh.tree.file("games/a.txt", "a");
        fresh.tree.file("games/b.txt", "b");
        fresh.start = "drive/work";
        // Two mounts separated by a semicolon. The games directory lies beside drive, not in it,
        // so it can be reached only through its own mount. Both fields are set before run_line,
        // which reads them when it builds the process options.
        fresh.mounts = "C:\\=" + fresh.tree.path("drive").string() +
                       ";C:\\GAMES=" + fresh.tree.path("games").string();
        process_result r = fresh.run_line(c.line);
        EXPECT_EQ(r.err, c.error) << c.line;
        EXPECT_EQ(r.exit_status == 0, c.error.empty()) << c.line;
        EXPECT_TRUE(fresh.tree.exists(c.present)) << c.line << ": " << c.present;
        if (!c.missing.empty()) {
            EXPECT_FALSE(fresh.tree.exists(c.missing)) << c.line << ": " << c.missing;
        }
        // The file of the same name in the current directory must come through untouched,
        // whichever way the rename went.
        EXPECT_EQ(fresh.tree.read("drive/work/old"), "not this one") << c.line;
    }
}

TEST_F(FileCommands, MdAndRdMakeAndRemoveDirectories) {
    struct change {
        std::string line;
        std::string error;
        std::string path;
        bool exists_after;
    };
    // For a failed MD below a missing directory the path checked is the parent, to show that it
    // was not created on the way. RD gives one message for a directory with contents, a plain file
    // and a missing name, but a separate one for the current directory. A trailing backslash on
    // the name is accepted.
    const std::vector<change> cases = {
        {"md made", "", "work/made", true},
        {"MKDIR c:\\work\\sub\\deeper", "", "work/Sub/deeper", true},
        {"md sub", "Unable to create directory\r\n", "work/Sub", true},
        {"md c:\\nosuch\\x", "Unable to create directory\r\n", "nosuch", false},
        {"rd alpha", "", "work/alpha", false},
        {"RMDIR c:\\work\\alpha\\", "", "work/alpha", false},
        {"rd sub", "Invalid path, not directory, or directory not empty\r\n", "work/Sub", true},
        {"rd readme.txt", "Invalid path, not directory, or directory not empty\r\n",
         "work/Readme.TXT", true},
        {"rd nosuch", "Invalid path, not directory, or directory not empty\r\n", "work/nosuch",
         false},
        {"rd .", "Attempt to remove current directory\r\n", "work", true},
        {"rd", "Required parameter missing\r\n", "work", true},
    };
    for (const auto& c : cases) {
        sample_machine fresh;
        process_result r = fresh.run_line(c.line);
        EXPECT_EQ(r.err, c.error) << c.line;
        EXPECT_EQ(r.exit_status == 0, c.error.empty()) << c.line;
        EXPECT_EQ(fresh.tree.exists(c.path), c.exists_after) << c.line;
    }
}

} // namespace
} // namespace tovik::test
