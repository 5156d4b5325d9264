// The command lines the browser hands to the interpreter, seen through a
// stand-in interpreter that records each line and plays CD and DIR from
// prepared files.
#include <cstdlib>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "console/console.h"
#include "console/console_testing.h"
#include "host/host_directory.h"
#include "listing/listing.h"
#include "startup/startup.h"
#include "state/browser_state.h"
#include "temp_tree.h"

namespace tovik {
namespace {

// One tree for the whole file: the drives are read once per process.
test::temp_tree& tree() {
    static test::temp_tree shared;
    return shared;
}

class CommandLines : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // C: is mapped to the root of the tree, so this is the C:\Swap of the expected lines,
        // where the captures are written.
        tree().private_dir("swap");
        const std::string root = tree().str();
        // The command line is the script's second argument, and printf writes it with its
        // backslashes untouched. Only "CD>" yields a capture; "CD ." and the like are merely
        // logged and move nothing. When the file "cd" is missing no CD.Tmp is written, which is
        // how a failed capture is played.
        tree().file("interpreter", "#!/bin/sh\n"
                                   "printf '%s\\n' \"$2\" >> '" +
                                       root +
                                       "/log'\n"
                                       "case \"$2\" in\n"
                                       "  'CD>'*) [ -f '" +
                                       root + "/cd' ] && cp '" + root + "/cd' '" + root +
                                       "/swap/CD.Tmp' ;;\n"
                                       "  Dir/L/B/OGN*) cp '" +
                                       root + "/listing' '" + root +
                                       "/swap/Tovik.Tmp' ;;\n"
                                       "esac\n"
                                       "exit 0\n");
        // The script is run as a program of its own, so it needs the execute bit.
        chmod(tree().path("interpreter").c_str(), 0755);
        // Has to be set before the first test touches a drive, as later changes would go
        // unnoticed.
        setenv("DOS_MOUNTS", ("C:\\=" + root).c_str(), 1);
        setenv("COMSPEC", tree().path("interpreter").c_str(), 1);
    }

    void SetUp() override {
        state = browser_state{};
        state.listing_file.close();
        // Emptied so that lines_run() sees only this test's lines.
        tree().file("log");
        tree().file("listing", "");
        // Without this file a capture fails, so a test that needs a known directory writes its
        // own.
        std::filesystem::remove(tree().path("cd"));
        std::filesystem::remove(tree().path("swap/Tovik.Tmp"));
        output_fd_ = open(tree().path("screen").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    void TearDown() override {
        state.listing_file.close();
        close(output_fd_);
        // Stays -1 in a test that never starts the console; googletest makes a new fixture object
        // for each test.
        if (input_fd_ >= 0) {
            close(input_fd_);
        }
    }

    // Starts the console with `typed` as its input.
    void console_with_input(const std::string& typed) {
        // After the typed text the console meets the end of the file, so a test cannot hang
        // waiting for keys.
        tree().file("typed", typed);
        input_fd_ = open(tree().path("typed").c_str(), O_RDONLY);
        console_start_on(input_fd_, output_fd_, output_fd_, false);
    }

    // The directory held: its DOS text, and the host directory the test
    // stands in.
    static void directory(std::string_view normalised) {
        state.current_directory.assign(normalised);
        state.current_directory_length = significant_length(state.current_directory);
        state.current_host_directory = host::current_host_directory();
    }

    static void option(std::string_view text) {
        state.listing_option.assign(text);
        // A blank option still counts as one character, the same form that start_up leaves when no
        // option is given.
        state.listing_option_length = std::max(1, significant_length(state.listing_option));
    }

    // The lines run since the test began.
    static std::vector<std::string> lines_run() {
        std::vector<std::string> lines;
        std::string all = tree().read("log");
        std::size_t start = 0;
        while (start < all.size()) {
            // Relies on each logged line ending in a newline, which the script's printf writes.
            auto end = all.find('\n', start);
            lines.push_back(all.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    // A page of the given names on rows 2 on, with the typed line on `row`.
    static void page_with(const std::vector<std::string>& names, std::int32_t row,
                          std::string_view typed) {
        for (std::size_t k = 0; k < names.size(); ++k) {
            // The first entry belongs to row 2, so names[k] goes to index k + 2: with {"sub",
            // "readme.txt"} row 3 is readme.txt.
            state.page_names[k + 2].assign(names[k]);
            state.page_name_lengths[k + 2] = static_cast<std::int32_t>(names[k].size());
        }
        // The top row has no entry; its name is a single blank, which shows up in the lines run
        // from there.
        state.page_names[1].assign(" ");
        state.page_name_lengths[1] = 1;
        state.page_entry_count = static_cast<std::int32_t>(names.size());
        state.cursor_row = row;
        state.command_line.assign(typed);
        state.command_length = significant_length(state.command_line);
    }

    int input_fd_ = -1;
    int output_fd_ = -1;
};

// The directory loses its leading blank. With a blank option its last backslash goes too, so "
// c:\work\" gives "c:\work " and the root gives "c: ". A pattern is joined straight on, as in
// "c:\work\n*.e", while " /ah" brings its own blank and leaves the backslash in place.
TEST_F(CommandLines, TheListingCommandJoinsDirectoryAndOption) {
    struct listing_case {
        std::string directory;
        std::string option;
        std::string command;
    };
    const std::vector<listing_case> cases = {
        {" c:\\work\\", " ", "Dir/L/B/OGN c:\\work >C:\\Swap\\Tovik.Tmp"},
        {" c:\\work\\", "n*.e", "Dir/L/B/OGN c:\\work\\n*.e>C:\\Swap\\Tovik.Tmp"},
        {" c:\\work\\", " /ah", "Dir/L/B/OGN c:\\work\\ /ah>C:\\Swap\\Tovik.Tmp"},
        {" c:\\", " ", "Dir/L/B/OGN c: >C:\\Swap\\Tovik.Tmp"},
        // A directory that could not be captured lists where the browser stands.
        {" ", " ", "Dir/L/B/OGN  >C:\\Swap\\Tovik.Tmp"},
    };
    console_with_input("");
    for (const auto& c : cases) {
        // Each case starts with an empty log, so the comparison below also shows that exactly one
        // line was run.
        tree().file("log");
        directory(c.directory);
        option(c.option);
        EXPECT_EQ(list_directory(), step::load_page);
        EXPECT_EQ(lines_run(), std::vector<std::string>{c.command});
        // The listing is left open by list_directory for loading the page, so it is closed before
        // the next case writes the same file.
        state.listing_file.close();
    }
}

// The first argument is handed to CD, even when it is blank, and a capture follows in every case.
// The second becomes the option and a third is ignored. An option that starts with a slash gets a
// blank in front, so "/ah" is held as " /ah" with length 4, while "n*.e" is held as it stands. An
// empty one counts as none.
TEST_F(CommandLines, StartUpRunsCdForTheDirectoryAndKeepsTheOption) {
    struct start_case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
        std::string option;
        std::int32_t option_length;
    };
    const std::vector<start_case> cases = {
        {{}, {"CD>C:\\Swap\\CD.Tmp"}, " ", 1},
        {{"."}, {"CD .", "CD>C:\\Swap\\CD.Tmp"}, " ", 1},
        {{"c:\\work"}, {"CD c:\\work", "CD>C:\\Swap\\CD.Tmp"}, " ", 1},
        {{"   "}, {"CD ", "CD>C:\\Swap\\CD.Tmp"}, " ", 1},
        {{".", "/ah"}, {"CD .", "CD>C:\\Swap\\CD.Tmp"}, " /ah", 4},
        {{".", "n*.e", "third"}, {"CD .", "CD>C:\\Swap\\CD.Tmp"}, "n*.e", 4},
        {{".", ""}, {"CD .", "CD>C:\\Swap\\CD.Tmp"}, " ", 1},
    };
    console_with_input("");
    tree().file("cd", "C:\\WORK\r\n");
    for (const auto& c : cases) {
        tree().file("log");
        tree().file("cd", "C:\\WORK\r\n");
        std::vector<std::string> argv_text = {"tovik"};
        argv_text.insert(argv_text.end(), c.args.begin(), c.args.end());
        // Takes pointers into argv_text, which must not grow after this.
        std::vector<char*> argv;
        for (auto& a : argv_text) {
            argv.push_back(a.data());
        }
        // Cleared for each case, so that an option or directory from the case before cannot pass
        // for a result.
        state = browser_state{};
        start_up(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(lines_run(), c.lines);
        EXPECT_EQ(state.listing_option.first(state.listing_option_length), c.option);
        EXPECT_EQ(state.listing_option_length, c.option_length);
        EXPECT_EQ(state.current_directory.first(state.current_directory_length), " c:\\work\\");
        EXPECT_EQ(state.program_version, 1.0F);
        // The capture file must be gone once the directory has been read.
        EXPECT_FALSE(tree().exists("swap/CD.Tmp"));
    }
}

// The normal form is a blank, the path with A to Z lowered, and one closing backslash, which a
// root already has. A failed or empty capture gives a single blank.
TEST_F(CommandLines, TheCaptureIsNormalisedAndAFailedOneNeverYieldsNul) {
    struct capture_case {
        std::string cd_output; // empty: the interpreter writes no file
        std::string normalised;
    };
    // The two long cases lie on either side of the limit. With 250 letters the result has 1 + 3 +
    // 250 + 1 = 255 characters and is kept; with 251 it would need 256, so the directory counts as
    // unknown.
    const std::vector<capture_case> cases = {
        {"C:\\WORK\r\n", " c:\\work\\"},
        {"C:\\\r\n", " c:\\"},
        {"D:\\TOOLS\\BIN\n", " d:\\tools\\bin\\"},
        {"C:\\\x8E\x99-1\r\n", " c:\\\x8E\x99-1\\"}, // only A to Z are lowered
        // Every letter A to Z is lowered; the characters on either side of
        // them in ASCII, lower case, digits and bytes above 127 are kept.
        {"C:\\ABCDEFGHIJKLMNOPQRSTUVWXYZ\\@[`{az09~\x80\xFF\r\n",
         " c:\\abcdefghijklmnopqrstuvwxyz\\@[`{az09~\x80\xFF\\"},
        {"", " "},
        {"\r\n", " "},
        {"C:\\" + std::string(250, 'A') + "\r\n", " c:\\" + std::string(250, 'a') + "\\"},
        {"C:\\" + std::string(251, 'A') + "\r\n", " "}, // no room for the backslash
    };
    console_with_input("");
    for (const auto& c : cases) {
        // Removed first, so that the case with empty output really has no capture and does not see
        // the file of the case before.
        std::filesystem::remove(tree().path("cd"));
        if (!c.cd_output.empty()) {
            tree().file("cd", c.cd_output);
        }
        fixed_text t;
        std::int32_t length = 0;
        capture_directory(t);
        normalise_directory(t, length);
        EXPECT_EQ(t.first(length), c.normalised) << c.cd_output;
        // Looks only at the part within `length`.
        EXPECT_EQ(t.first(length).find('\0'), std::string_view::npos);
    }
}

// A directory counts as unchanged only when the capture succeeded and both its DOS text and the
// host directory are the ones held. An unknown directory is held as a blank, and two blanks in a
// row still report a change, so the page is listed again.
TEST_F(CommandLines, RefreshReportsAMoveAndNeverTakesAnUnknownDirectoryAsUnchanged) {
    // One letter more than the longest directory that can be held, so the capture succeeds but its
    // text cannot be used.
    const std::string too_long = "C:\\" + std::string(251, 'A') + "\r\n";
    struct refresh_case {
        std::string what;
        std::string held;      // the DOS text held so far
        bool host_moved;       // the browser stands in another host directory
        std::string cd_output; // empty: the capture fails
        bool changed;
        std::string after; // the DOS text held afterwards
    };
    const std::vector<refresh_case> cases = {
        {"unchanged", " c:\\work\\", false, "C:\\WORK\r\n", false, " c:\\work\\"},
        {"moved to the root", " c:\\work\\", false, "C:\\\r\n", true, " c:\\"},
        // The page may belong to another directory: it is listed afresh, where
        // the browser stands.
        {"capture failed", " c:\\work\\", false, "", true, " "},
        {"too long, after a known one", " c:\\work\\", false, too_long, true, " "},
        {"too long, twice in the same place", " ", false, too_long, true, " "},
        {"too long, twice in two places", " ", true, too_long, true, " "},
        // The same DOS text for another host directory.
        {"same text, another host directory", " c:\\work\\", true, "C:\\WORK\r\n", true,
         " c:\\work\\"},
    };
    console_with_input("");
    const auto here = std::filesystem::current_path();
    for (const auto& c : cases) {
        directory(c.held);
        if (c.host_moved) {
            // Changes the directory held instead of moving the test process, which looks the same
            // to a comparison of the two.
            state.current_host_directory = tree().str() + "/elsewhere";
        }
        std::filesystem::remove(tree().path("cd"));
        if (!c.cd_output.empty()) {
            tree().file("cd", c.cd_output);
        }
        EXPECT_EQ(refresh_directory(state.current_directory, state.captured_directory,
                                    state.current_directory_length,
                                    state.captured_directory_length),
                  c.changed)
            << c.what;
        EXPECT_EQ(state.current_directory.first(state.current_directory_length), c.after) << c.what;
        // Whatever the outcome, the host directory held afterwards is the one the process really
        // stands in.
        EXPECT_EQ(state.current_host_directory, here.string()) << c.what;
    }
}

// `row` is the screen row of the cursor: 1 is the top row without an entry, 2 the first entry.
// `name` also becomes part of the test's name, so it may hold only letters and digits.
struct shell_case {
    std::string name;
    std::string directory;
    std::int32_t row;
    std::string entry;
    std::string typed;
    std::string command; // empty: nothing runs
};

// Named by its case in test output.
void PrintTo(const shell_case& c, std::ostream* os) {
    *os << c.name;
}

class ShellCommandLine : public CommandLines, public ::testing::WithParamInterface<shell_case> {};

// The capture is prepared without the leading blank and last backslash, so " c:\tmp\" is written
// as "c:\tmp" and normalises to the directory already held. The browser then sees no move, and the
// step expected after a command is finish_page.
TEST_P(ShellCommandLine, PutsTheEntryWithItsPathForTheFirstSlash) {
    const shell_case& c = GetParam();
    console_with_input("\n");
    // The directory stays where it is.
    tree().file("cd", c.directory.substr(1, c.directory.size() - 2) + "\r\n");
    directory(c.directory);
    // Fills the page down to the cursor and puts the entry there: for row 5 there are four names
    // and the entry is names[3], which page_with stores at index 5. On the top row one other name
    // remains and the entry is not used.
    std::vector<std::string> names(static_cast<std::size_t>(std::max(1, c.row - 1)), "other");
    if (c.row > 1) {
        names[static_cast<std::size_t>(c.row - 2)] = c.entry;
    }
    page_with(names, c.row, c.typed);
    step next = build_shell_command();
    auto lines = lines_run();
    // A dropped line must leave the log empty and return to the row without finishing the page.
    if (c.command.empty()) {
        EXPECT_EQ(next, step::row_step);
        EXPECT_TRUE(lines.empty());
    } else {
        // Stops here when nothing was run, since front() needs a line. Only the first line is
        // compared, as a capture of the directory may follow it.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), c.command);
        EXPECT_EQ(next, step::finish_page);
    }
}

// The directory keeps its leading blank when it is put in, so "del /" gives two blanks before the
// path, "type/" gives one, and a slash at the very start gives none. Only the first slash is
// replaced; the one in "/s" stays. Text after the slash ends in an added blank. In the last case
// 200 typed characters, 40 of directory and 11 of name make 251, one too many.
INSTANTIATE_TEST_SUITE_P(
    Lines, ShellCommandLine,
    ::testing::Values(
        shell_case{"SlashAfterTheCommand", " c:\\tmp\\", 5, "old.txt", "del /",
                   "del  c:\\tmp\\old.txt"},
        shell_case{"NoSlashAppendsTheEntry", " c:\\tmp\\", 5, "old.txt", "del",
                   "del c:\\tmp\\old.txt"},
        shell_case{"NoSlashOnTheFirstEntry", " c:\\doc\\", 2, "readme.txt", "type",
                   "type c:\\doc\\readme.txt"},
        shell_case{"SlashAtTheEnd", " c:\\doc\\", 2, "readme.txt", "type/",
                   "type c:\\doc\\readme.txt"},
        shell_case{"SlashBeforeATarget", " c:\\doc\\", 2, "readme.txt",
                   "copy / a:", "copy  c:\\doc\\readme.txt a: "},
        shell_case{"SlashBeforeSwitches", " c:\\doc\\", 3, "readme.txt", "xcopy / a: /s",
                   "xcopy  c:\\doc\\readme.txt a: /s "},
        shell_case{"SlashAloneRunsTheEntry", " c:\\bin\\", 2, "tool.exe", "/", "c:\\bin\\tool.exe"},
        shell_case{"SlashFirstWithArguments", " c:\\bin\\", 2, "tool.exe", "/ x",
                   "c:\\bin\\tool.exe  x "},
        shell_case{"TopRowRunsAsTyped", " c:\\doc\\", 1, " ", "dir /w", "dir /w"},
        shell_case{"SlashOnADirectory", " c:\\doc\\", 2, "dir", "cd /", "cd  c:\\doc\\dir"},
        // Line, directory and name together over 250 characters: dropped.
        shell_case{"OverLongLineIsDropped", " " + std::string(38, 'd') + "\\", 2,
                   std::string(11, 'n'), "x" + std::string(198, ' ') + "y", ""}),
    [](const ::testing::TestParamInfo<shell_case>& p) { return p.param.name; });

// The longest line that still runs: 200 typed characters, 40 of directory with its blank and
// backslash, and 10 of name make exactly 250. Together with the dropped line of 251 above, this
// fixes the limit from both sides.
TEST_F(CommandLines, ALineOf200CharactersRunsWithANameOfTen) {
    console_with_input("\n");
    tree().file("cd", std::string(38, 'd') + "\r\n");
    directory(" " + std::string(38, 'd') + "\\");
    // There is no slash in the line, so the directory and the name are appended to it whole.
    page_with({std::string(10, 'n')}, 2, std::string("x").append(198, ' ').append("y"));
    EXPECT_EQ(build_shell_command(), step::finish_page);
    EXPECT_EQ(lines_run().front().size(), 250U);
}

// `lines` is the complete log in order, so a line too many fails as well. `row` and `name` work as
// in shell_case.
struct entry_case {
    std::string name;
    std::string typed;
    std::int32_t row;
    std::vector<std::string> lines;
};

// Named by its case in test output.
void PrintTo(const entry_case& c, std::ostream* os) {
    *os << c.name;
}

class EntryAction : public CommandLines, public ::testing::WithParamInterface<entry_case> {};

// The capture gives back the directory already held, which tells the browser that CD did not enter
// anything, so it shows the entry with "more". The cursor is to return to the same row, and no
// search is started.
TEST_P(EntryAction, RunsCdAndViewsAFileWhenTheDirectoryStays) {
    const entry_case& c = GetParam();
    console_with_input("\n");
    directory(" c:\\work\\");
    tree().file("cd", "C:\\WORK\r\n");
    page_with({"sub", "readme.txt"}, c.row, c.typed);
    EXPECT_EQ(enter_or_view_entry(), step::finish_page);
    EXPECT_EQ(lines_run(), c.lines);
    EXPECT_EQ(state.cursor_target_row, c.row);
    EXPECT_FALSE(state.search_mode);
}

// A dot runs CD with the name under the cursor, and text after it makes no difference. "./" goes
// to the root and ".." to the parent instead, but when the directory stays the same, both still
// view the entry. The name on the top row is one blank, hence "CD  " with two blanks and "more< "
// with one.
INSTANTIATE_TEST_SUITE_P(
    Lines, EntryAction,
    ::testing::Values(
        entry_case{"Dot", ".", 3, {"CD readme.txt", "CD>C:\\Swap\\CD.Tmp", "more<readme.txt"}},
        entry_case{"DotWithTextAfter",
                   ".x",
                   3,
                   {"CD readme.txt", "CD>C:\\Swap\\CD.Tmp", "more<readme.txt"}},
        entry_case{"DotOnTheTopRow", ".", 1, {"CD  ", "CD>C:\\Swap\\CD.Tmp", "more< "}},
        entry_case{"DotSlash", "./", 3, {"CD \\", "CD>C:\\Swap\\CD.Tmp", "more<readme.txt"}},
        entry_case{"DotDot", "..", 3, {"CD ..", "CD>C:\\Swap\\CD.Tmp", "more<readme.txt"}}),
    [](const ::testing::TestParamInfo<entry_case>& p) { return p.param.name; });

// Here the capture differs from the directory held, so the move succeeded and the new directory is
// to be listed. The last part of the old path, "tools" of " c:\work\tools\", becomes the search
// pattern, so that the directory just left can be found in its parent.
TEST_F(CommandLines, ParentSearchesForTheDirectoryLeft) {
    console_with_input("");
    directory(" c:\\work\\tools\\");
    tree().file("cd", "C:\\WORK\r\n");
    tree().file("listing", "tools\n");
    // Stands for the listing of the page on show. It is opened here so that the test can see it
    // closed and removed when the directory changes.
    tree().file("swap/Tovik.Tmp", "x\n");
    ASSERT_TRUE(state.listing_file.open("C:\\Swap\\Tovik.Tmp"));
    page_with({"a"}, 2, "..");
    EXPECT_EQ(enter_or_view_entry(), step::list_directory);
    EXPECT_TRUE(state.search_mode);
    EXPECT_EQ(state.search_pattern.first(state.search_pattern_length), "tools");
    EXPECT_EQ(state.current_directory.first(state.current_directory_length), " c:\\work\\");
    EXPECT_FALSE(tree().exists("swap/Tovik.Tmp")); // closed with deletion
}

// The root has no parent, so neither CD nor a capture is run and the log stays empty.
TEST_F(CommandLines, ParentOfTheRootOnlyReloads) {
    console_with_input("");
    directory(" c:\\");
    page_with({"a"}, 2, "..");
    EXPECT_EQ(enter_or_view_entry(), step::finish_page);
    EXPECT_TRUE(lines_run().empty());
}

} // namespace
} // namespace tovik
