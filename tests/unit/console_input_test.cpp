// Line input from redirected standard input, and how reading a line meets
// the framing of the records around it in both console modes.
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/console_testing.h"
#include "piped_console.h"

namespace tovik {
namespace {

// What one read gives: its status, and the text (unchanged unless 0).
struct read_result {
    std::int32_t status;
    std::string text;
};

// The reads are made in order on one console and may stop before the input is used up.
struct stream_case {
    const char* name;
    std::string input;
    std::vector<read_result> reads;
};

// 255 is the full length of a fixed_text, so the result compares directly with all().
std::string padded(std::string value) {
    value.resize(255, ' ');
    return value;
}

const std::string untouched = padded("untouched");

TEST(console_redirected, LinesAreReadOneAfterAnother) {
    std::string long_line;
    for (int k = 0; k < 300; ++k) {
        long_line += static_cast<char>('a' + k % 26);
    }
    // Each read consumes one whole line, even where it keeps only part of it: characters beyond
    // 255 and those after a CR are dropped, not left for the next read. Ctrl-Z means end of input
    // only as the last character of a line. The text before it is then lost, but the lines behind
    // it can still be read, whereas a real end repeats on every further read. The literal for "a",
    // Ctrl-Z, "b" is split because the b would otherwise become part of the hexadecimal escape.
    const std::vector<stream_case> cases = {
        {"empty input", "", {{read_end, untouched}, {read_end, untouched}}},
        {"300 characters",
         long_line + "\nnext\n",
         {{read_ok, long_line.substr(0, 255)}, {read_ok, padded("next")}, {read_end, untouched}}},
        {"line longer than the read block",
         std::string(9000, 'x') + "\ny\n",
         {{read_ok, std::string(255, 'x')}, {read_ok, padded("y")}}},
        {"last line without LF",
         "one\nlast",
         {{read_ok, padded("one")}, {read_ok, padded("last")}, {read_end, untouched}}},
        {"empty lines",
         "\n\r\n",
         {{read_ok, padded("")}, {read_ok, padded("")}, {read_end, untouched}}},
        {"Ctrl-Z last", "abc\x1a\nnext\n", {{read_end, untouched}, {read_ok, padded("next")}}},
        {"Ctrl-Z last before CR LF", "abc\x1a\r\n", {{read_end, untouched}}},
        {"Ctrl-Z alone, no LF", "\x1a", {{read_end, untouched}}},
        {"Ctrl-Z in the middle",
         "a\x1a"
         "b\n",
         {{read_ok, padded("a\x1a"
                           "b")}}},
        {"text stops at the first CR", "ab\rcd\n", {{read_ok, padded("ab")}}},
        {"NUL, control and upper-half bytes stay",
         std::string("\0\x01\t\x7f\x82\xdb\xff z  \n", 11),
         {{read_ok, padded(std::string("\0\x01\t\x7f\x82\xdb\xff z", 9))}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        piped_console console(c.input, false);
        for (const auto& expected : c.reads) {
            // Filled anew before each read, so that a read reporting the end can be seen to leave
            // the text alone.
            auto line = fixed_text::of("untouched");
            EXPECT_EQ(read_line(line), expected.status);
            EXPECT_EQ(std::string(line.all()), expected.text);
        }
    }
}

TEST(console_redirected, WaitForReturnDiscardsTheLineAndReportsTheEnd) {
    piped_console console("ignored\nkept\n", false);
    // With true the status comes back to the caller, so the end of input at the last wait is
    // reported and doesn't end the process.
    EXPECT_EQ(wait_for_return(true), read_ok);
    auto line = fixed_text::blanks();
    EXPECT_EQ(read_line(line), read_ok);
    EXPECT_EQ(std::string(line.first(4)), "kept");
    EXPECT_EQ(wait_for_return(true), read_end);
}

TEST(console_redirected, ReadErrorGivesItsNumberAndLeavesTheText) {
    // A directory can be opened for reading, but reading from it fails with EISDIR. This gives an
    // error on a descriptor that is open, next to EBADF on one that is closed.
    int directory = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    int closed = dup(0);
    ASSERT_GE(closed, 0);
    close(closed);
    for (auto [fd, error] : {std::pair{closed, EBADF}, std::pair{directory, EISDIR}}) {
        console_start_on(fd, 2, 2, false);
        auto line = fixed_text::of("untouched");
        // The status of a failed read is the errno value itself.
        EXPECT_EQ(read_line(line), error);
        EXPECT_EQ(std::string(line.all()), untouched);
    }
    close(directory);
}

TEST(console_read_framing, OnTheTerminalAReadStartsOnAFreshLineAndClosesIt) {
    piped_console console("one\ntwo\n", true);
    auto line = fixed_text::blanks();

    write_record({lit(" Title")});
    // The title's line is still open, so the read first writes the CR LF that puts the input on a
    // line of its own.
    EXPECT_EQ(read_line(line), read_ok);
    EXPECT_EQ(console.take(), "Title\r\n");
    EXPECT_FALSE(console_output_flags().line_open);

    // After a prompt nothing is written, and after Enter the next record
    // begins where the cursor is.
    write_continued_record({lit(" Prompt:")});
    // The user's Enter moves the cursor to a new line, so the console marks the line as closed
    // without writing anything. The pipe shows no echo, which is why "Prompt:" and "next" stand
    // side by side in the expected bytes. The blank before "next" is consumed as a control
    // character because the read also ended the continuation.
    EXPECT_EQ(read_line(line), read_ok);
    EXPECT_FALSE(console_output_flags().line_open);
    EXPECT_FALSE(console_output_flags().continued);
    write_record({lit(" next")});
    EXPECT_EQ(console.take(), "Prompt:next");

    // End of input leaves the line open.
    EXPECT_EQ(read_line(line), read_end);
    EXPECT_EQ(console.take(), "\r\n");
    EXPECT_TRUE(console_output_flags().line_open);
}

TEST(console_read_framing, RedirectedReadsLeaveTheOutputSideAlone) {
    piped_console console("one\ntwo\n", false);
    auto line = fixed_text::blanks();

    write_record({lit(" Title")});
    // Redirected input echoes nothing, so the cursor hasn't moved: the title's line stays open,
    // and the next record supplies its CR LF.
    EXPECT_EQ(read_line(line), read_ok);
    EXPECT_EQ(console.take(), "Title");
    EXPECT_TRUE(console_output_flags().line_open);
    write_record({lit(" more")});
    EXPECT_EQ(console.take(), "\r\nmore");

    write_continued_record({lit(" Prompt:")});
    EXPECT_EQ(read_line(line), read_ok);
    EXPECT_TRUE(console_output_flags().continued);
    // The continuation survives the read, so the blank before "next" is data and is shown, unlike
    // in terminal mode.
    write_record({lit(" next")});
    EXPECT_EQ(console.take(), "\r\nPrompt: next");
}

} // namespace
} // namespace tovik
