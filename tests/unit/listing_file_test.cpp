// Sequential access to the listing file: lines, steps back, rewinds and the
// close that deletes.
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "host/listing_file.h"
#include "temp_tree.h"

namespace tovik {
namespace {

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
        EXPECT_TRUE(file.open("C:\\Swap\\Tovik.Tmp"));
    }

    static std::string next(host::sequential_file& file) {
        fixed_text line;
        auto status = file.read_line(line);
        if (status == host::read_status::end_of_file) {
            return "<end>";
        }
        if (status == host::read_status::error) {
            return "<error>";
        }
        return std::string(line.first(significant_length(line)));
    }
};

TEST_F(ListingFile, ReadsLinesEndedByLfOrCrLfAndALastLineWithoutEnd) {
    struct line_case {
        std::string content;
        std::vector<std::string> lines;
    };
    const std::vector<line_case> cases = {
        {"", {}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nlast", {"a", "last"}},
        {"\n\nx\n", {"", "", "x"}},
        {"cr\rinside\n", {"cr\rinside"}},
        {"c:\\work\\sub\\file.txt\n", {"c:\\work\\sub\\file.txt"}},
        {std::string("n\0l\n", 4), {std::string("n\0l", 3)}},
    };
    for (const auto& c : cases) {
        host::sequential_file file;
        open_with(file, c.content);
        for (const auto& expected : c.lines) {
            EXPECT_EQ(next(file), expected) << "in " << ::testing::PrintToString(c.content);
        }
        EXPECT_EQ(next(file), "<end>") << "in " << ::testing::PrintToString(c.content);
    }
}

TEST_F(ListingFile, KeepsTheFirst255CharactersOfALongLinePaddedWithBlanks) {
    std::string long_line(300, 'x');
    host::sequential_file file;
    open_with(file, long_line + "\r\nshort\n" + std::string(255, 'y') + "\r\n");
    fixed_text line;
    ASSERT_EQ(file.read_line(line), host::read_status::ok);
    EXPECT_EQ(line.all(), std::string(255, 'x'));
    ASSERT_EQ(file.read_line(line), host::read_status::ok);
    EXPECT_EQ(line.all(), "short" + std::string(250, ' '));
    ASSERT_EQ(file.read_line(line), host::read_status::ok);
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
    for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(file.step_back());
    }
    EXPECT_EQ(next(file), "two");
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
        content += "name" + std::to_string(k) + (k % 2 ? "\r\n" : "\n");
    }
    host::sequential_file file;
    open_with(file, content);
    for (int k = 0; k < count; ++k) {
        ASSERT_EQ(next(file), "name" + std::to_string(k));
    }
    ASSERT_EQ(next(file), "<end>");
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
    chmod(tree().path("swap/tovik.tmp").c_str(), 0444);
    EXPECT_FALSE(kept.close_with_deletion());
    EXPECT_TRUE(tree().exists("swap/tovik.tmp"));
    chmod(tree().path("swap/tovik.tmp").c_str(), 0644);
}

} // namespace
} // namespace tovik
