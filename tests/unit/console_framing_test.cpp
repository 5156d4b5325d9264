// How records reach the screen: the carriage-control framing, continued
// records, the pieces a record is made of, message records and the 132-byte
// output pieces.
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "console/console.h"
#include "console/console_testing.h"
#include "piped_console.h"

namespace tovik {
namespace {

// The console writing into a pipe whose bytes the test takes back; it
// reads nothing.
class console_output : public ::testing::Test {
  protected:
    // Everything written since the last call.
    std::string take() { return console_.take(); }

    // A new console for each test means that no open line or continued record carries over from
    // the test before.
    piped_console console_{"", false};
};

// What the console has written when the tested record arrives; it decides whether a line end is
// still owed and whether the first character is control or data.
enum class before { nothing, ended_record, continued_record };

struct framing_case {
    before state;
    char first;
    std::string expected; // written for the record first + "Z"
};

class framing : public console_output, public ::testing::WithParamInterface<framing_case> {};

TEST_P(framing, FirstCharacterDecidesWhatPrecedesTheRecord) {
    const auto& c = GetParam();
    if (c.state == before::ended_record) {
        write_record({lit(" A")});
    } else if (c.state == before::continued_record) {
        write_continued_record({lit(" A")});
    }
    // Drops the output of the preparing record, so that only the framing and the Z are compared.
    take();
    write_record({lit(std::string(1, c.first) + "Z")});
    EXPECT_EQ(take(), c.expected);
    // Whatever the first character was, the record leaves its line open, and the next record
    // decides how that line is closed.
    EXPECT_TRUE(console_output_flags().line_open);
    EXPECT_FALSE(console_output_flags().continued);
}

// After a continued record the first character is plain data and is shown. After an ended record
// it is consumed: a blank or an unknown character gives one CR LF, '0' gives two, '+' only a CR.
// With nothing written before, the CR LF that would close the old line falls away, so '0' gives
// one and a blank none, while '1' and '+' give the same bytes in both states.
INSTANTIATE_TEST_SUITE_P(every_row, framing,
                         ::testing::Values(framing_case{before::continued_record, ' ', " Z"},
                                           framing_case{before::continued_record, '0', "0Z"},
                                           framing_case{before::continued_record, '1', "1Z"},
                                           framing_case{before::continued_record, '+', "+Z"},
                                           framing_case{before::continued_record, 'x', "xZ"},
                                           framing_case{before::ended_record, ' ', "\r\nZ"},
                                           framing_case{before::ended_record, '0', "\r\n\r\nZ"},
                                           framing_case{before::ended_record, '1', "\r\n\f\b \rZ"},
                                           framing_case{before::ended_record, '+', "\rZ"},
                                           framing_case{before::ended_record, 'x', "\r\nZ"},
                                           framing_case{before::nothing, ' ', "Z"},
                                           framing_case{before::nothing, '0', "\r\nZ"},
                                           framing_case{before::nothing, '1', "\r\n\f\b \rZ"},
                                           framing_case{before::nothing, '+', "\rZ"},
                                           framing_case{before::nothing, 'x', "Z"}));

// The line end can't be sent with the record itself, because a following '+' record returns to the
// start of the same line without a line feed.
TEST_F(console_output, RecordsCloseTheirLineOnlyWhenTheNextOneComes) {
    write_record({lit(" first")});
    EXPECT_EQ(take(), "first");
    write_record({lit(" second")});
    EXPECT_EQ(take(), "\r\nsecond");
}

TEST_F(console_output, ContinuedRecordIsFollowedOnTheSameLine) {
    write_continued_record({lit(" Prompt:")});
    EXPECT_TRUE(console_output_flags().continued);
    write_record({lit(" X")});
    EXPECT_EQ(take(), "Prompt: X");

    write_continued_record({lit(" P")});
    // An empty record after a continued one still shows as one blank, which is why the expected
    // text ends in "P ".
    write_record({});
    EXPECT_EQ(take(), "\r\nP ");
}

TEST_F(console_output, RecordBreakEndsOneRecordAndStartsTheNext) {
    write_record({lit(" A")});
    // The break ends B and begins a second, empty record. That one contributes a CR LF of its own,
    // and C adds another, so an empty line appears between B and C.
    write_record({lit(" B"), record_break()});
    write_record({lit(" C")});
    EXPECT_EQ(take(), "A\r\nB\r\n\r\nC");

    // The character after a break is a control character again, so the blank before E is consumed.
    // The continuation applies to the last record, E, and F joins it with its first character
    // shown.
    write_continued_record({lit(" D"), record_break(), lit(" E")});
    write_record({lit("F")});
    EXPECT_EQ(take(), "\r\nD\r\nEF");
}

TEST_F(console_output, SkipGivesBlanksOnlyBeforeMoreBytes) {
    // The skipped column takes the place of the control character. The first such record therefore
    // writes nothing, and the second only closes the line before it.
    write_record({skip(1)});
    EXPECT_EQ(take(), "");
    write_record({skip(1)});
    EXPECT_EQ(take(), "\r\n");
    // Skips add up until real bytes follow: 2 + 1 gives three blanks before b, and the empty
    // literal between them doesn't release any. The trailing skip(3) is dropped, even though c
    // continues the same line.
    write_continued_record({skip(1), lit("a"), skip(2), lit(""), skip(1), lit("b"), skip(3)});
    write_record({lit("c")});
    EXPECT_EQ(take(), "\r\na   bc");
}

TEST_F(console_output, TextsContributeExactlyTheirCharacters) {
    auto name = fixed_text::of(std::string_view("\0ab", 3));
    // The two numbers are the first and last position, counted from 1 and both included. So 1 to 3
    // gives all three characters, the NUL among them, and 3 to 2 is an empty range that adds
    // nothing.
    write_continued_record({skip(1), text_part(name, 1, 3), text_part(name, 3, 2)});
    EXPECT_EQ(take(), std::string("\0ab", 3));
    write_record({lit("|"), text(name)});
    // The whole text counts with its padding, 255 characters behind the bar, so everything after
    // the first four bytes must be blank.
    auto all = take();
    EXPECT_EQ(all.size(), 1U + 255U);
    EXPECT_EQ(all.substr(0, 4), std::string("|\0ab", 4));
    EXPECT_EQ(all.find_first_not_of(' ', 4), std::string::npos);
}

TEST_F(console_output, EscapeAndUpperHalfBytesPassUnchangedWhenRedirected) {
    // The leading skip fills the control position; otherwise the escape byte would be taken as the
    // control character and lost.
    write_continued_record({skip(1), lit("\x1b[H\xdb\xdb")});
    EXPECT_EQ(take(), "\x1b[H\xdb\xdb");
}

// The width covers the sign, the digits and the decimal point, and the shown text fills it
// exactly.
struct fixed_case {
    double value;
    std::int32_t width;
    std::int32_t decimals;
    std::string shown;
};

TEST_F(console_output, FixedPointRoundsHalfAwayFromZeroAndStarsWhatDoesNotFit) {
    // The rounded value decides whether the number fits: 9.996 becomes 10.00, which needs five
    // columns and gives stars in four. The sign counts as well, so -1.5 needs five, but -0.001
    // rounds to zero, loses its sign and fits. The halves are judged on the stored binary value,
    // so 0.125 and 1.0625 are exact halves and 1.005 is not. With no decimals the point still
    // takes a column.
    const std::vector<fixed_case> cases = {
        {1.0, 4, 2, "1.00"},
        {0.0, 4, 2, "0.00"},
        {9.994, 4, 2, "9.99"},
        {0.125, 4, 2, "0.13"}, // an exact half goes up
        {0.375, 4, 2, "0.38"}, // not to the even digit
        {1.005, 4, 2, "1.00"}, // stored a little below the half
        {9.996, 4, 2, "****"}, // rounds to 10.00
        {99.999, 4, 2, "****"},
        {-1.5, 4, 2, "****"},
        {-0.001, 4, 2, "0.00"}, // nothing negative left to show
        {-1.5, 6, 2, " -1.50"},
        {-0.125, 6, 2, " -0.13"},
        {2.5, 4, 0, "  3."},
        {-2.5, 4, 0, " -3."},
        {1.0625, 8, 3, "   1.063"}, // a half at three decimals
        {2.675, 6, 2, "  2.67"},    // stored below the half
        {123456.5, 9, 0, "  123457."},
        {1.0, 8, 2, "    1.00"},
        {1e300, 4, 2, "****"},
        {std::numeric_limits<double>::quiet_NaN(), 4, 2, "****"},
        {std::numeric_limits<double>::infinity(), 4, 2, "****"},
    };
    for (const auto& c : cases) {
        // Starting again leaves no open line, so no CR LF comes before the number.
        console_.restart(false);
        write_record({skip(1), fixed(c.value, c.width, c.decimals)});
        EXPECT_EQ(take(), c.shown) << c.value << " as " << c.width << "." << c.decimals;
    }
}

TEST_F(console_output, MessageRecordPlacesIntegersInElevenColumns) {
    // A message record has no control character: its first letter is shown, and each record starts
    // on a new line by itself.
    write_message_record({"Error reading file ", "C:\\Swap\\Tovik.Tmp", " at", 1});
    EXPECT_EQ(take(), "Error reading file C:\\Swap\\Tovik.Tmp at          1");

    // A blank separates two adjacent integers, but none comes between a text and an integer. The
    // smallest integer fills all eleven columns, so that blank is all that keeps it apart from the
    // 7. It is written as a subtraction because 2147483648 doesn't fit an int.
    write_message_record({7, -2147483647 - 1, "x", 3});
    EXPECT_EQ(take(), "\r\n          7 -2147483648x          3");

    write_message_record({});
    EXPECT_EQ(take(), "\r\n");
}

TEST_F(console_output, MessageRecordSplitsAt79Columns) {
    std::string long_text(100, 'a');
    // Index 78 is column 79, so the b must be the last character of the first line; the other 21
    // characters follow on the second.
    long_text[78] = 'b';
    write_message_record({std::string_view(long_text)});
    EXPECT_EQ(take(), long_text.substr(0, 79) + "\r\n" + long_text.substr(79));

    // A text that ends exactly in column 79 leaves the next text a new line.
    std::string full(79, 'c');
    write_message_record({std::string_view(full), "d"});
    EXPECT_EQ(take(), "\r\n" + full + "\r\nd");

    // An integer that fits ends in column 79; one that does not moves on,
    // without the separating blank.
    std::string sixty_eight(68, 'e');
    // 68 + 11 = 79, so the integer just fits.
    write_message_record({std::string_view(sixty_eight), 5});
    EXPECT_EQ(take(), "\r\n" + sixty_eight + "          5");
    std::string sixty_seven(67, 'f');
    // The first integer ends in column 78. The second would need a blank and eleven more columns,
    // up to 90, and so starts a new line.
    write_message_record({std::string_view(sixty_seven), 1, 2});
    EXPECT_EQ(take(), "\r\n" + sixty_seven + "          1\r\n          2");
}

// Each write of the console arrives as one message of a sequenced-packet
// socket, so the pieces show.
TEST(console_pieces, LongRecordIsSentIn132BytePieces) {
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets), 0);
    console_start_on(sockets[1], sockets[1], sockets[1], false);
    auto messages = [&] {
        std::vector<std::string> got;
        char buffer[1024];
        ssize_t n;
        // The writes are finished by the time this runs, so everything is already queued, and the
        // loop stops when a receive finds nothing instead of waiting for more.
        while ((n = recv(sockets[0], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            got.emplace_back(buffer, static_cast<std::size_t>(n));
        }
        return got;
    };
    // The control blank and 299 letters make 300 bytes, and the changing letters reveal a piece
    // that is misplaced or cut in the wrong spot.
    std::string record = " ";
    for (int k = 1; k < 300; ++k) {
        record += static_cast<char>('a' + k % 26);
    }
    write_record({lit(record)});
    // The pieces are counted from the control character, which isn't sent: the first has 132 - 1 =
    // 131 bytes, the second 132, and the last the remaining 36.
    EXPECT_EQ(messages(), (std::vector<std::string>{record.substr(1, 131), record.substr(132, 132),
                                                    record.substr(264)}));
    write_record({lit(record)});
    // The CR LF that closes the previous line travels as a write of its own and doesn't shift the
    // cuts in the record.
    EXPECT_EQ(messages(), (std::vector<std::string>{"\r\n", record.substr(1, 131),
                                                    record.substr(132, 132), record.substr(264)}));
    // The first p is consumed as the control character, which leaves a CR LF and 131 p's. The q
    // record continues that line, so its first character is data: all 133 are sent, as 132 and 1.
    write_continued_record({lit(std::string(132, 'p'))});
    write_record({lit(std::string(133, 'q'))});
    auto last = messages();
    ASSERT_EQ(last.size(), 4U);
    EXPECT_EQ(last[2], std::string(132, 'q'));
    EXPECT_EQ(last[3], "q");
    close(sockets[0]);
    close(sockets[1]);
}

} // namespace
} // namespace tovik
