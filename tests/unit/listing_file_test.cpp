// Sequential access to the listing file: lines, steps back, rewinds and the
// close that deletes.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "host/listing_file.h"
#include "state/fixed_text.h"
#include "temp_tree.h"

namespace tovik {
namespace {

// Drives host::sequential_file over a text file opened by its DOS name, checking the lines read,
// the position after step_back, rewind and skips, and deletion on close. open_with writes the
// content and opens it; next then turns each read into a string, with <end> and <error> for the
// two other results. SetUpTestSuite must mount the temporary tree before the first open. The tests
// share one path, so each writes its content anew and must leave the file writable.
class ListingFile : public ::testing::Test {
  protected:
    // The drives are read once per process, so every test of this file
    // shares one C:\ mounted on one tree.
    static test::temp_tree& tree() {
        static test::temp_tree shared;
        return shared;
    }
    static void SetUpTestSuite() { setenv("DOS_MOUNTS", ("C:\\=" + tree().str()).c_str(), 1); }

    static void open_with(host::sequential_file& file, std::string_view content) {
        tree().file("swap/tovik.tmp", content);
        // The tree is given the name in lower case, so this open also relies on the lookup
        // ignoring case.
        EXPECT_TRUE(file.open("C:\\Swap\\Tovik.Tmp"));
    }

    // The next line, read into a text that earlier reads have filled, so
    // that what a longer line left behind would show. The length the read
    // reports must be the text's significant length, and the padding blanks.
    static std::string next(host::sequential_file& file) {
        // Static, so it carries over from call to call and begins full of z; a read that failed to
        // pad would leave old characters behind.
        static fixed_text line = fixed_text::of(std::string(text_size, 'z'));
        std::int32_t length = -1;
        auto status = file.read_line(line.chars, length);
        if (status == host::read_status::end_of_file) {
            return "<end>";
        }
        if (status == host::read_status::error) {
            return "<error>";
        }
        EXPECT_EQ(length, significant_length(line));
        // Positions count from 1, both ends included: a length of 5 checks 6 to 255, 250 blanks,
        // and a full text checks the empty range 256 to 255.
        EXPECT_EQ(line.range(length + 1, text_size), std::string(text_size - length, ' '));
        return std::string(line.first(length));
    }
};

TEST_F(ListingFile, ReadsLinesEndedByLfOrCrLfAndALastLineWithoutEnd) {
    struct line_case {
        std::string content;
        std::vector<std::string> lines;
    };
    // One CR directly before the LF belongs to the line end: 254 e's followed by CR CR LF keep the
    // first CR as character 255. A CR elsewhere and a null byte are data. Trailing blanks vanish
    // from the expected lines because next returns the significant part only.
    const std::vector<line_case> cases = {
        {"", {}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nlast", {"a", "last"}},
        {"\n\nx\n", {"", "", "x"}},
        {"cr\rinside\n", {"cr\rinside"}},
        {"c:\\work\\sub\\file.txt\n", {"c:\\work\\sub\\file.txt"}},
        {std::string("n\0l\n", 4), {std::string("n\0l", 3)}},
        {std::string("\0\0\n", 3), {std::string("\0\0", 2)}},
        {"blanks after  \r\n   \nend", {"blanks after", "", "end"}},
        {"no end\r", {"no end\r"}},
        {"\r\n\r\n", {"", ""}},
        // 255 characters fill the text; a CR just past them goes with the rest.
        {std::string(255, 'a') + "\r\n" + std::string(254, 'b') + "\r\n",
         {std::string(255, 'a'), std::string(254, 'b')}},
        {std::string(256, 'c') + "\nx\n", {std::string(255, 'c'), "x"}},
        {std::string(255, 'd') + "\r\r\n", {std::string(255, 'd')}},
        {std::string(254, 'e') + "\r\r\n", {std::string(254, 'e') + "\r"}},
        {std::string(70000, 'f') + "\nafter\n", {std::string(255, 'f'), "after"}},
        {std::string(254, ' ') + "g\n", {std::string(254, ' ') + "g"}},
    };
    for (const auto& c : cases) {
        host::sequential_file file;
        open_with(file, c.content);
        for (const auto& expected : c.lines) {
            EXPECT_EQ(next(file), expected) << "in " << ::testing::PrintToString(c.content);
        }
        // The end must follow at once, so a final LF does not open one more empty line.
        EXPECT_EQ(next(file), "<end>") << "in " << ::testing::PrintToString(c.content);
    }
}

TEST_F(ListingFile, KeepsTheFirst255CharactersOfALongLinePaddedWithBlanks) {
    std::string long_line(300, 'x');
    host::sequential_file file;
    open_with(file, long_line + "\r\nshort\n" + std::string(255, 'y') + "\r\n");
    fixed_text line;
    ASSERT_EQ(file.read_line(line.chars), host::read_status::ok);
    EXPECT_EQ(line.all(), std::string(255, 'x'));
    ASSERT_EQ(file.read_line(line.chars), host::read_status::ok);
    EXPECT_EQ(line.all(), "short" + std::string(250, ' '));
    ASSERT_EQ(file.read_line(line.chars), host::read_status::ok);
    EXPECT_EQ(line.all(), std::string(255, 'y'));
}

TEST_F(ListingFile, StepBackMakesTheNextReadReturnTheLineReadLast) {
    host::sequential_file file;
    open_with(file, "one\r\ntwo\n\nfour\nfive");
    EXPECT_TRUE(file.step_back()); // at the start: nothing happens
    EXPECT_EQ(next(file), "one");
    EXPECT_TRUE(file.step_back());
    EXPECT_EQ(next(file), "one");
    EXPECT_EQ(next(file), "two");
    EXPECT_EQ(next(file), "");
    EXPECT_EQ(next(file), "four");
    EXPECT_EQ(next(file), "five");
    EXPECT_EQ(next(file), "<end>");
    // Meeting the end counts as no line: four steps from behind five pass five, four, the empty
    // line and two, so two comes next.
    for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(file.step_back());
    }
    EXPECT_EQ(next(file), "two");
    // Only two lines lie behind here; the surplus steps stop at the start and still report
    // success.
    for (int k = 0; k < 10; ++k) {
        EXPECT_TRUE(file.step_back());
    }
    EXPECT_EQ(next(file), "one");
    EXPECT_TRUE(file.rewind());
    EXPECT_EQ(next(file), "one");
}

TEST_F(ListingFile, StepsBackAcrossBufferBoundariesOfALargeFile) {
    std::string content;
    const int count = 50000;
    for (int k = 0; k < count; ++k) {
        // The two kinds of line end alternate, and the whole comes to 513890 bytes, which reaches
        // into an eighth block of 64 KiB.
        content += "name" + std::to_string(k) + (k % 2 ? "\r\n" : "\n");
    }
    host::sequential_file file;
    open_with(file, content);
    for (int k = 0; k < count; ++k) {
        ASSERT_EQ(next(file), "name" + std::to_string(k));
    }
    ASSERT_EQ(next(file), "<end>");
    // Each round starts behind line k, steps back seven lines, reads line k - 6 and steps over it
    // again, which leaves the file behind line k - 7 for the next round. The first round goes from
    // behind 49999 to 49993; the last starts at k = 5, takes six steps to the start of the file
    // and reads nothing.
    for (int k = count - 1; k >= 0; k -= 7) {
        for (int s = 0; s < 7 && k - s >= 0; ++s) {
            ASSERT_TRUE(file.step_back());
        }
        if (k - 6 >= 0) {
            ASSERT_EQ(next(file), "name" + std::to_string(k - 6));
            ASSERT_TRUE(file.step_back());
        }
    }
}

TEST_F(ListingFile, LinesAcrossTheBlockBoundaryReadWholeAfterAStepBack) {
    // Lines of 100 characters, so that one straddles each 64 KiB block; a
    // step back refills the block backwards, a read then goes on forwards.
    std::string content;
    const int count = 2000;
    // Each text is 98 characters: its number, then a filler that differs between neighbours, so a
    // piece of the wrong line shows.
    auto text_of = [](int k) {
        std::string t = std::to_string(k);
        return t + std::string(98 - t.size(), k % 2 ? 'o' : 'e');
    };
    for (int k = 0; k < count; ++k) {
        content += text_of(k) + (k % 3 ? "\r\n" : "\n");
    }
    host::sequential_file file;
    open_with(file, content);
    for (int k = 0; k < count; ++k) {
        ASSERT_EQ(next(file), text_of(k));
        if (k % 5 == 4) {
            ASSERT_TRUE(file.step_back());
            ASSERT_TRUE(file.step_back());
            ASSERT_EQ(next(file), text_of(k - 1));
            ASSERT_EQ(next(file), text_of(k));
        }
    }
    EXPECT_EQ(next(file), "<end>");
}

TEST_F(ListingFile, SkippingALineMovesAsReadingItDoes) {
    const std::string content = "one\r\n\n" + std::string(300, 'x') + "\r\nfour\nlast without end";
    host::sequential_file file;
    open_with(file, content);
    EXPECT_EQ(file.skip_line(), host::read_status::ok);
    EXPECT_EQ(next(file), "");
    EXPECT_EQ(file.skip_line(), host::read_status::ok);
    EXPECT_EQ(next(file), "four");
    EXPECT_TRUE(file.step_back());
    EXPECT_EQ(file.skip_line(), host::read_status::ok);
    EXPECT_EQ(file.skip_line(), host::read_status::ok);
    // A skip that meets the end moves nothing, so one step back from here reaches the last line.
    EXPECT_EQ(file.skip_line(), host::read_status::end_of_file);
    EXPECT_TRUE(file.step_back());
    EXPECT_EQ(next(file), "last without end");
    EXPECT_TRUE(file.rewind());
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(file.skip_line(), host::read_status::ok);
    }
    EXPECT_EQ(file.skip_line(), host::read_status::end_of_file);
    EXPECT_EQ(next(file), "<end>");
}

TEST_F(ListingFile, SkippingLinesEndsWhereReadingThemDoes) {
    // Counts that end inside a block, on its last line end, across blocks,
    // on a last line without a line end, and past the end of the file.
    std::string big;
    for (int k = 0; k < 20000; ++k) {
        big += "entry" + std::to_string(k) + (k % 2 ? "\r\n" : "\n");
    }
    // The first line with its LF fills 65536 bytes exactly, so the next line begins on the block
    // boundary.
    const std::string block_sized = std::string(65535, 'b') + "\n" + "next\n";
    const std::vector<std::string> contents = {
        "", "one", "one\ntwo", "one\ntwo\n", "\n\n\n", big, big + "tail", block_sized,
    };
    for (const auto& content : contents) {
        // An unterminated tail counts as a line: one, LF, two has a single LF but two lines, and
        // the empty file has none.
        const auto lines = std::count(content.begin(), content.end(), '\n') +
                           (!content.empty() && content.back() != '\n' ? 1 : 0);
        for (std::int64_t count : {std::int64_t{0}, std::int64_t{1}, std::int64_t{2},
                                   std::int64_t{3277}, lines - 1, lines, lines + 1}) {
            if (count < 0) {
                continue;
            }
            host::sequential_file by_reading;
            open_with(by_reading, content);
            host::read_status expected = host::read_status::ok;
            // The reads stop at the first end, so expected tells whether count lines were there; a
            // count of 0 stays ok.
            for (std::int64_t k = 0; k < count && expected == host::read_status::ok; ++k) {
                fixed_text line;
                expected = by_reading.read_line(line.chars);
            }
            host::sequential_file by_skipping;
            EXPECT_TRUE(by_skipping.open("C:\\Swap\\Tovik.Tmp"));
            const std::string where = std::to_string(count) + " of " + std::to_string(lines);
            ASSERT_EQ(by_skipping.skip_lines(count), expected) << where;
            if (expected == host::read_status::ok) {
                // When count equals the number of lines both sides give <end>, and the step back
                // then brings both to the last line.
                EXPECT_EQ(next(by_skipping), next(by_reading)) << where;
                EXPECT_TRUE(by_skipping.step_back());
                EXPECT_TRUE(by_reading.step_back());
                EXPECT_EQ(next(by_skipping), next(by_reading)) << where;
            }
        }
    }
}

TEST_F(ListingFile, PassingOverToAKnownEndLandsBehindTheLastLine) {
    for (const std::string content : {"a\nb\r\nc\n", "a\nb\r\nc"}) {
        host::sequential_file file;
        open_with(file, content);
        // The skips below run on a file whose end has already been met; the reading is done in the
        // condition.
        while (next(file) != "<end>") {
        }
        // From the start, from the middle and after steps back: each lands
        // behind the last line, and only the full count does.
        EXPECT_TRUE(file.rewind());
        EXPECT_EQ(file.skip_lines(3), host::read_status::ok);
        EXPECT_EQ(next(file), "<end>");
        EXPECT_TRUE(file.step_back());
        EXPECT_EQ(next(file), "c");
        EXPECT_TRUE(file.rewind());
        EXPECT_EQ(next(file), "a");
        EXPECT_EQ(file.skip_lines(2), host::read_status::ok);
        EXPECT_EQ(next(file), "<end>");
        EXPECT_TRUE(file.step_back());
        EXPECT_TRUE(file.step_back());
        EXPECT_TRUE(file.step_back());
        EXPECT_EQ(file.skip_lines(0), host::read_status::ok); // stays at the start
        EXPECT_EQ(file.skip_lines(2), host::read_status::ok);
        EXPECT_EQ(next(file), "c");
        EXPECT_TRUE(file.rewind());
        // Four out of three lines is refused, and the position stays at the start, so a comes
        // next.
        EXPECT_EQ(file.skip_lines(4), host::read_status::end_of_file);
        EXPECT_EQ(next(file), "a");
    }
}

TEST_F(ListingFile, AListingCutShortAfterItsEndWasMetIsCountedAgain) {
    host::sequential_file file;
    open_with(file, "one\ntwo\nthree\n");
    while (next(file) != "<end>") {
    }
    tree().file("swap/tovik.tmp", "one\n"); // the same file, rewritten
    EXPECT_TRUE(file.rewind());
    // The earlier reading found three lines, but the file now has one; the skip must fail and
    // leave the position at the start, where skipping one line still succeeds.
    EXPECT_EQ(file.skip_lines(3), host::read_status::end_of_file);
    EXPECT_EQ(file.skip_lines(1), host::read_status::ok);
    EXPECT_EQ(next(file), "<end>");
}

TEST_F(ListingFile, OpenFindsTheNameWithoutRegardToCaseAndFailsWhenMissing) {
    tree().file("swap/tovik.tmp", "x\n");
    host::sequential_file file;
    EXPECT_TRUE(file.open("c:\\SWAP\\TOVIK.TMP"));
    host::sequential_file missing;
    EXPECT_FALSE(missing.open("C:\\Swap\\None.Tmp"));
    EXPECT_FALSE(missing.open("C:\\Nowhere\\Tovik.Tmp"));
    EXPECT_FALSE(missing.open("C:\\Swap")); // a directory is not a file
}

TEST_F(ListingFile, CloseWithDeletionRemovesTheFileButNotAReadOnlyOne) {
    host::sequential_file file;
    open_with(file, "a\n");
    EXPECT_TRUE(file.close_with_deletion());
    EXPECT_FALSE(tree().exists("swap/tovik.tmp"));

    host::sequential_file kept;
    open_with(kept, "a\n");
    // On POSIX the directory's permissions decide whether a file can be unlinked, not the file's
    // own, so the refusal expected here has to come from close_with_deletion itself.
    chmod(tree().path("swap/tovik.tmp").c_str(), 0444);
    EXPECT_FALSE(kept.close_with_deletion());
    EXPECT_TRUE(tree().exists("swap/tovik.tmp"));
    // Other tests write to this same path, so the file must be writable again.
    chmod(tree().path("swap/tovik.tmp").c_str(), 0644);
}

} // namespace
} // namespace tovik
