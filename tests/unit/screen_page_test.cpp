// The page display and screen clearing, byte for byte as the terminal gets
// them through the console.
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "console/console_testing.h"
#include "console_on_files.h"
#include "screen/screen.h"
#include "state/browser_state.h"

namespace tovik {
namespace {

// Draws pages, rows, the directory line and the key line through the console and compares the
// bytes sent with expected strings. The fixture resets state, starts the console in terminal mode
// and remembers how far the output has been read, so that take returns only what is new. A whole
// page is drawn in a fixed order: show_page_top, then show_page_row for rows from 2 on, then
// show_page_bottom with the first row left free. Tests call take between steps to look at one
// step's bytes alone.
const std::string home_and_erase = "\x1b[H\x1b[J";
const std::string separator(79, '_');
// The three escapes of four bytes each switch on bold, switch on reverse and reset both; 1.00 must
// match the version that SetUp stores.
const std::string key_line = "\x1b[1m\x1b[7mTovik V 1.00 \xDB\xDB /=fname /q=quit /h=help"
                             " /=down /u=up /x=exec /r=refresh \"=same\x1b[0m";

std::string join_lines(const std::vector<std::string>& lines) {
    std::string joined;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        joined += (k == 0 ? "" : "\r\n") + lines[k];
    }
    return joined;
}

// Undoes join_lines: n line ends give n + 1 pieces, so bytes that begin with CR LF give an empty
// first piece, and bytes without a final CR LF end in the last line's text.
std::vector<std::string> split_lines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = bytes.find("\r\n", from)) != std::string::npos; from = end + 2) {
        lines.push_back(bytes.substr(from, end - from));
    }
    lines.push_back(bytes.substr(from));
    return lines;
}

// Characters that tell every position of a text apart within 36.
std::string numbered(std::size_t length, std::size_t offset = 0) {
    static const std::string digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string value;
    for (std::size_t k = 0; k < length; ++k) {
        value += digits[(k + offset) % digits.size()];
    }
    return value;
}

class ScreenPage : public console_on_files {
  protected:
    void SetUp() override {
        state = browser_state{};
        state.program_version = 1.0F;
        set_directory(" c:\\work\\");
        set_option(" /ah");
        console_on_files::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so the failure has to
        // be asked about before the console is started.
        if (HasFatalFailure()) {
            return;
        }
        start("");
    }

    // Restarts the console in terminal mode with `typed` waiting on its
    // input; the output seen so far is dropped.
    void start(const std::string& typed) {
        console_on_files::start(typed, true);
        take();
    }

    // The bytes written since the last call.
    std::string take() {
        std::string bytes = written_from(seen_);
        seen_ += static_cast<off_t>(bytes.size());
        return bytes;
    }

    static void set_directory(const std::string& value) {
        state.current_directory.assign(value);
        state.current_directory_length = static_cast<std::int32_t>(value.size());
    }
    static void set_option(const std::string& value) {
        state.listing_option.assign(value);
        state.listing_option_length = static_cast<std::int32_t>(value.size());
    }
    static void set_row(std::int32_t row, const std::string& name) {
        state.page_names[static_cast<std::size_t>(row)].assign(name);
        state.page_name_lengths[static_cast<std::size_t>(row)] =
            static_cast<std::int32_t>(name.size());
    }

    // The screen lines that a full page's bottom writes after the top.
    std::vector<std::string> bottom_lines() {
        show_page_top();
        take();
        show_page_bottom(22);
        return split_lines(take());
    }

    off_t seen_ = 0;
};

TEST_F(ScreenPage, DrawsEmptyPartAndFullPagesOnTwentyFourLines) {
    struct page_case {
        std::int32_t entries;
        std::size_t fill_lines;
    };
    for (const page_case& c : std::vector<page_case>{{0, 20}, {3, 17}, {20, 0}}) {
        SCOPED_TRACE(c.entries);
        start("");
        state.page_entry_count = c.entries;
        std::vector<std::string> lines = {separator};

        show_page_top();
        for (std::int32_t row = 2; row <= c.entries + 1; ++row) {
            const std::string name = "name" + std::to_string(row) + ".txt";
            set_row(row, name);
            show_page_row(row);
            lines.push_back("__________ " + name);
        }
        show_page_bottom(c.entries + 2);
        home_cursor();

        lines.insert(lines.end(), c.fill_lines, "");
        lines.push_back("");
        lines.push_back("Directory: c:\\work\\ option: /ah");
        lines.push_back(key_line);
        ASSERT_EQ(lines.size(), 24U);
        EXPECT_EQ(take(), home_and_erase + join_lines(lines) + "\x1b[H");

        // The walk's first prompt goes on at line 1, column 1.
        const console_flags flags = console_output_flags();
        EXPECT_TRUE(flags.line_open);
        EXPECT_TRUE(flags.continued);
    }
}

TEST_F(ScreenPage, RowShowsTheLastSixtyNineCharactersOfTheName) {
    struct tail_case {
        std::size_t length;
        std::size_t first_shown; // 1-based
        std::size_t visible;     // columns of the row line
    };
    // Ten underscores and a blank leave 80 - 11 = 69 columns, so a longer name starts at length -
    // 68: 70 gives 2, 255 gives 187.
    const std::vector<tail_case> cases = {
        {0, 1, 11}, {1, 1, 12}, {69, 1, 80}, {70, 2, 80}, {255, 187, 80},
    };
    show_page_top();
    for (const tail_case& c : cases) {
        SCOPED_TRACE(c.length);
        take();
        const std::string name = numbered(c.length);
        set_row(5, name);
        show_page_row(5);
        const std::string line = "__________ " + name.substr(c.first_shown - 1);
        EXPECT_EQ(take(), "\r\n" + line);
        EXPECT_EQ(line.size(), c.visible);
    }
}

TEST_F(ScreenPage, RowShowsOnlyTheSignificantPartOfAStoredName) {
    show_page_top();
    take();
    state.page_names[2].assign("short.txt and what an earlier name left");
    state.page_name_lengths[2] = 9;
    show_page_row(2);
    EXPECT_EQ(take(), "\r\n__________ short.txt");
}

TEST_F(ScreenPage, DirectoryLineKeepsTheDirectoryTailAndTheOptionHead) {
    struct directory_case {
        std::int32_t d, p;
        std::size_t directory_from, directory_to; // 1-based, inclusive
        std::size_t option_to;
        std::size_t visible;
    };
    // The fixed words take 10 + 8 columns, which leaves 62 for both values. With d = 60 and p = 20
    // the option keeps its first 11 characters and the directory its last 51, from character 10.
    // With d = 2 and p = 60 the option is cut to 11 although it would fit, and the line has 10 + 2
    // + 8 + 11 = 31 columns.
    const std::vector<directory_case> cases = {
        {9, 3, 1, 9, 3, 30},       {50, 11, 1, 50, 11, 79}, {51, 11, 1, 51, 11, 80},
        {52, 11, 2, 52, 11, 80},   {70, 5, 14, 70, 5, 80},  {60, 20, 10, 60, 11, 80},
        {2, 59, 1, 2, 59, 79},     {2, 60, 1, 2, 11, 31},   {10, 70, 1, 10, 11, 39},
        {200, 1, 140, 200, 1, 80},
    };
    for (const directory_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "d=" << c.d << " p=" << c.p);
        // A blank, d - 2 characters and a backslash. The offset of 10 makes the characters start
        // at a, while the option's start at 0, so the two are easy to tell apart.
        const std::string directory =
            std::string(" ").append(numbered(static_cast<std::size_t>(c.d - 2), 10)).append("\\");
        // A p of 1 is the bare blank; p - 2 would be negative there and turn into a huge length.
        const std::string option =
            c.p == 1 ? " " : " /" + numbered(static_cast<std::size_t>(c.p - 2));
        set_directory(directory);
        set_option(option);

        const std::vector<std::string> lines = bottom_lines();
        ASSERT_EQ(lines.size(), 4U);
        const std::string expected =
            "Directory:" +
            directory.substr(c.directory_from - 1, c.directory_to - c.directory_from + 1) +
            " option:" + option.substr(0, c.option_to);
        EXPECT_EQ(lines[2], expected);
        EXPECT_EQ(expected.size(), c.visible);
    }
}

TEST_F(ScreenPage, DirectoryLineOfTheRootShowsADotAndTheOptionTail) {
    struct root_case {
        std::int32_t p;
        std::size_t option_from; // 1-based
        std::size_t visible;
    };
    // The line never passes the 80 columns: the option keeps its last 59
    // characters.
    const std::vector<root_case> cases = {{1, 1, 22},  {3, 1, 24},  {59, 1, 80},
                                          {60, 2, 80}, {61, 3, 80}, {255, 197, 80}};
    for (const root_case& c : cases) {
        SCOPED_TRACE(c.p);
        const std::string option =
            std::string(" ").append(numbered(static_cast<std::size_t>(c.p - 1)));
        set_directory(" ");
        set_option(option);

        const std::vector<std::string> lines = bottom_lines();
        ASSERT_EQ(lines.size(), 4U);
        // The fixed part, with its dot, takes 21 columns and leaves 59, so p = 255 starts at 255 -
        // 58 = 197.
        const std::string expected = "Directory: . option: " + option.substr(c.option_from - 1);
        EXPECT_EQ(lines[2], expected);
        EXPECT_EQ(expected.size(), c.visible);
    }
}

TEST_F(ScreenPage, KeyLineIsBoldReverseWithTheVersionAndNoLineEnd) {
    std::vector<std::string> lines = bottom_lines();
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[3], key_line);
    EXPECT_EQ(key_line.size() - 3 * 4, 78U); // visible columns, without the three escapes

    state.program_version = 2.5F;
    lines = bottom_lines();
    ASSERT_EQ(lines.size(), 4U);
    std::string shown = key_line;
    // The replacement is as long as the original, so the width stays 78.
    shown.replace(shown.find("1.00"), 4, "2.50");
    EXPECT_EQ(lines[3], shown);
}

TEST_F(ScreenPage, ClearScreenLeavesTheCursorHomeWhateverCameBefore) {
    struct clear_case {
        const char* before_name;
        std::string typed;
        std::function<void()> before;
        std::string expected;
    };
    fixed_text line;
    // The blank that opens each of these records is not printed. An open prompt gets one blank
    // after it before the clear; once a read has come in between, that blank is gone.
    const std::vector<clear_case> cases = {
        {"nothing", "", [] {}, home_and_erase},
        {"a continued record", "", [] { write_continued_record({lit(" prompt>")}); },
         "prompt> " + home_and_erase},
        {"an ordinary record", "", [] { write_record({lit(" text")}); },
         "text\r\n" + home_and_erase},
        {"a read after a prompt", "typed\n",
         [&line] {
             write_continued_record({lit(" prompt>")});
             read_line(line);
         },
         "prompt>" + home_and_erase},
        {"a read after an ordinary record", "typed\n",
         [&line] {
             write_record({lit(" text")});
             read_line(line);
         },
         "text\r\n" + home_and_erase},
    };
    for (const clear_case& c : cases) {
        SCOPED_TRACE(c.before_name);
        start(c.typed);
        c.before();
        clear_screen();
        // The next record's first character is data in column 1.
        write_record({lit("Xyz")});
        EXPECT_EQ(take(), c.expected + "Xyz");
    }
}

} // namespace
} // namespace tovik
