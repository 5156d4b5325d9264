// The key decoder: named keys by the terminal's description, characters by
// the locale, and everything else refused whole, never split into
// characters that would reach the line.
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

#include "dos/codepage.h"
#include "dos/keys.h"
#include "host/keys.h"
#include "host/terminal.h"
#include "terminal_testing.h"

namespace tovik::host {
namespace {

// A description like a VT100's in application mode, and one with other
// sequences for the same keys: the decoder knows only what it is given.
key_table vt_table() {
    key_table t;
    t.add("\x1bOA", key_kind::up);
    t.add("\x1bOB", key_kind::down);
    t.add("\x1bOD", key_kind::left);
    t.add("\x1b[3~", key_kind::delete_key);
    t.add("\x1b[5~", key_kind::page_up);
    t.add("\x1bOP", key_kind::f1);
    t.add("\x7f", key_kind::backspace);
    return t;
}

struct decode_case {
    const char* name;
    std::string bytes;
    bool more; // more bytes may follow
    key_kind kind;
    std::size_t length; // 0: wait for more
};

TEST(KeyDecoder, FirstKeyOfTheBytes) {
    const std::vector<decode_case> cases = {
        {"a letter", "ab", true, key_kind::character, 1},
        {"a named key", "\x1bOAx", true, key_kind::up, 3},
        {"a named key with parameters", "\x1b[5~", true, key_kind::page_up, 4},
        {"the start of a named key waits", "\x1bO", true, key_kind::unknown, 0},
        {"a lone ESC waits for the rest", "\x1b", true, key_kind::unknown, 0},
        {"a lone ESC with nothing after it is Esc", "\x1b", false, key_kind::escape, 1},
        {"ESC ESC: the first is Esc", "\x1b\x1bOA", true, key_kind::escape, 1},
        {"an unknown CSI is one key", "\x1b[1;5Cabc", true, key_kind::unknown, 6},
        {"an unknown CSI not ended waits", "\x1b[12", true, key_kind::unknown, 0},
        {"an unfinished CSI is refused whole at the end", "\x1b[12", false, key_kind::unknown, 4},
        {"a cursor key this terminal does not send", "\x1b[A", true, key_kind::unknown, 3},
        {"an unknown SS3", "\x1bOZ", true, key_kind::unknown, 3},
        {"Alt and a letter", "\x1bx", true, key_kind::unknown, 2},
        {"CR is Return", "\r", true, key_kind::enter, 1},
        {"LF is Return", "\n", true, key_kind::enter, 1},
        {"DEL is Backspace", "\x7f", true, key_kind::backspace, 1},
        {"BS is Backspace", "\b", true, key_kind::backspace, 1},
        {"Ctrl-D", "\x04", true, key_kind::end_of_file, 1},
        {"Ctrl-Z is a character", "\x1a", true, key_kind::character, 1},
        {"a tab is a character", "\t", true, key_kind::character, 1},
        {"UTF-8: a whole character", "\xc3\xa9x", true, key_kind::character, 2},
        {"UTF-8: part of a character waits", "\xe6\x97", true, key_kind::unknown, 0},
        {"UTF-8: a cut character is refused", "\xe6\x97", false, key_kind::unknown, 2},
        {"UTF-8: a stray continuation byte",
         "\x97"
         "a",
         true, key_kind::unknown, 1},
        {"UTF-8: a broken character",
         "\xc3"
         "a",
         true, key_kind::unknown, 1},
        {"UTF-8: a byte that starts no character", "\xc0\xaf", true, key_kind::unknown, 1},
        {"UTF-8: a surrogate is refused whole", "\xed\xa0\x80x", true, key_kind::unknown, 3},
    };
    const key_table table = vt_table();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        decoded_key got = decode_key(c.bytes, table, true, c.more);
        EXPECT_EQ(got.length, c.length);
        if (c.length > 0) {
            EXPECT_EQ(got.value.kind, c.kind);
            EXPECT_EQ(got.value.bytes, c.bytes.substr(0, c.length));
        }
    }
}

TEST(KeyDecoder, OutsideUtf8EachByteIsACharacter) {
    decoded_key got = decode_key("\xe9x", vt_table(), false, true);
    EXPECT_EQ(got.value.kind, key_kind::character);
    EXPECT_EQ(got.length, 1U);
}

TEST(KeyDecoder, TheTerminalsDescriptionGivesItsKeys) {
    // xterm's description ships with ncurses-base.
    setenv("TERM", "xterm", 1);
    key_table table = terminfo_keys(-1);
    auto find = [&](key_kind kind) {
        for (const auto& [sequence, k] : table.entries()) {
            if (k == kind) {
                return sequence;
            }
        }
        return std::string();
    };
    EXPECT_EQ(find(key_kind::up), "\x1bOA");
    EXPECT_EQ(find(key_kind::page_down), "\x1b[6~");
    EXPECT_EQ(find(key_kind::f3), "\x1bOR");
    setenv("TERM", "vt52", 1);
    table = terminfo_keys(-1);
    EXPECT_EQ(find(key_kind::up), "\x1b"
                                  "A");
    // The browser checks its terminal and may look for a type it knows
    // before it learns the keys: they are still TERM's.
    setenv("TERM", "xterm", 1);
    EXPECT_EQ(check_terminal_type(-1), terminal_type::addresses_cursor);
    EXPECT_FALSE(known_terminal_type(-1).empty());
    setenv("TERM", "vt52", 1);
    EXPECT_EQ(check_terminal_type(-1), terminal_type::addresses_cursor);
    known_terminal_type(-1);
    table = terminfo_keys(-1);
    EXPECT_EQ(find(key_kind::up), "\x1b"
                                  "A");
}

// What terminals and multiplexers send for the keys beside their
// description's sequences: known whatever TERM says, and never taking a
// sequence the description gives another key.
TEST(KeyDecoder, CommonAlternativesAreKnownBesideTheDescription) {
    const std::pair<const char*, key_kind> alternatives[] = {
        {"\x1b[1~", key_kind::home},    {"\x1b[7~", key_kind::home},
        {"\x1b[H", key_kind::home},     {"\x1bOH", key_kind::home},
        {"\x1b[4~", key_kind::end},     {"\x1b[8~", key_kind::end},
        {"\x1b[F", key_kind::end},      {"\x1bOF", key_kind::end},
        {"\x1b[A", key_kind::up},       {"\x1bOA", key_kind::up},
        {"\x1b[B", key_kind::down},     {"\x1bOD", key_kind::left},
        {"\x1b[C", key_kind::right},    {"\x1b[3~", key_kind::delete_key},
        {"\x1b[5~", key_kind::page_up}, {"\x1b[6~", key_kind::page_down},
        {"\x1b[11~", key_kind::f1},     {"\x1bOP", key_kind::f1},
        {"\x1b[[A", key_kind::f1},      {"\x1b[13~", key_kind::f3},
        {"\x1bOR", key_kind::f3},
    };
    for (const char* term : {"xterm", "xterm-256color", "vt52", "no-such-terminal"}) {
        setenv("TERM", term, 1);
        const key_table table = terminfo_keys(-1);
        for (const auto& [sequence, kind] : alternatives) {
            SCOPED_TRACE(std::string(term) + " " + (sequence + 1));
            const decoded_key got = decode_key(sequence, table, true, true);
            EXPECT_EQ(got.value.kind, kind);
            EXPECT_EQ(got.length, std::string_view(sequence).size());
        }
    }
    // A key with modifiers is still no key of ours, and refused whole.
    const decoded_key got = decode_key("\x1b[1;5Hx", terminfo_keys(-1), true, true);
    EXPECT_EQ(got.value.kind, key_kind::unknown);
    EXPECT_EQ(got.length, 6U);
}

// The reader shared by both programs: keys whose bytes come in pieces, the
// wait for the rest of a sequence, and what is typed ahead.
struct read_case {
    const char* name;
    // What each wait brings: bytes, or a wait that ends without any
    // (nothing) or with a reason to look again (again); the input ends
    // after the last.
    std::vector<std::string> waits;
    std::vector<key_kind> keys;
};

TEST(KeyReader, KeysFromBytesThatComeInPieces) {
    const std::string nothing = "(nothing)";
    const std::string again = "(again)";
    const std::vector<read_case> cases = {
        {"a sequence split across two reads", {"\x1bO", "A"}, {key_kind::up}},
        {"bytes of a key in three reads", {"\x1b", "[3", "~"}, {key_kind::delete_key}},
        {"a lone ESC once nothing more comes",
         {"\x1b", nothing, "a"},
         {key_kind::escape, key_kind::character}},
        {"a sequence cut short is one key",
         {"\x1b[1", nothing, "~"},
         {key_kind::unknown, key_kind::character}},
        {"a look again is no end of the wait", {"\x1b", again, "OA"}, {key_kind::up}},
        {"several keys in one read",
         {"a\x1bOBb"},
         {key_kind::character, key_kind::down, key_kind::character}},
        {"a start of a key at the end of the input", {"x\x1bO"}, {key_kind::character}},
    };
    const key_table table = vt_table();
    for (const read_case& c : cases) {
        std::string typed;
        std::size_t wait = 0;
        key_reader reader(typed, table, true, [&](std::string& bytes, int timeout_ms) {
            // Only the rest of a key is waited for with a bound.
            EXPECT_EQ(timeout_ms, bytes.empty() ? -1 : key_sequence_wait_ms) << c.name;
            if (wait == c.waits.size()) {
                return key_wait::ended;
            }
            const std::string& next = c.waits[wait++];
            if (next == nothing || next == again) {
                return next == nothing ? key_wait::timed_out : key_wait::again;
            }
            bytes += next;
            return key_wait::more;
        });
        std::vector<key_kind> got;
        while (const std::optional<key> k = reader.next()) {
            got.push_back(k->kind);
        }
        EXPECT_EQ(got, c.keys) << c.name;
    }
}

TEST(KeyReader, TypeaheadStaysForTheNextReader) {
    const key_table table = vt_table();
    // Kept by the caller, as the browser keeps what it read ahead.
    std::string typed;
    const auto once = [](std::string_view bytes) {
        return [bytes, given = false](std::string& into, int) mutable {
            if (given) {
                return key_wait::ended;
            }
            given = true;
            into += bytes;
            return key_wait::more;
        };
    };
    {
        key_reader first(typed, table, true, once("a\x1bOAb"));
        ASSERT_EQ(first.next_decoded()->length, 1u);
    }
    EXPECT_EQ(typed, "\x1bOAb");
    key_reader second(typed, table, true, once(""));
    const std::optional<decoded_key> up = second.next_decoded();
    ASSERT_TRUE(up);
    EXPECT_EQ(up->value.kind, key_kind::up);
    EXPECT_EQ(up->length, 3u);
    // Read from a descriptor a byte at a time, the rest stays there for a
    // program started next.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "\x1bOAxy", 5), 5);
    {
        key_reader from_fd(fds[0], table, true, [] { return false; });
        EXPECT_EQ(from_fd.next()->kind, key_kind::up);
        EXPECT_EQ(from_fd.next()->bytes, "x");
    }
    char rest = 0;
    EXPECT_EQ(read(fds[0], &rest, 1), 1);
    EXPECT_EQ(rest, 'y');
    // A lone ESC is Esc once its wait is over; then the end of the input.
    ASSERT_EQ(write(fds[1], "\x1b", 1), 1);
    key_reader from_fd(fds[0], table, true, [] { return false; });
    EXPECT_EQ(from_fd.next()->kind, key_kind::escape);
    close(fds[1]);
    EXPECT_FALSE(from_fd.next());
    close(fds[0]);
}

// The character sets: what a screen in another locale is sent, and which
// typed bytes are characters of code page 437.
TEST(ScreenCharset, CodePage437InTheLocalesCharset) {
    const std::string cp437 = "\xdb\x82\x9b\xc4\x84"; // block, e-acute, cent, box line, a-umlaut
    EXPECT_EQ(text_in_charset(cp437, "UTF-8"), "\xe2\x96\x88\xc3\xa9\xc2\xa2\xe2\x94\x80\xc3\xa4");
    EXPECT_EQ(text_in_charset(cp437, "ISO-8859-1"), "#\xe9\xa2-\xe4");
    // CP1252 has no C1 controls but an 8-bit terminal takes 0x80-0x9f as such.
    std::string windows = text_in_charset("\x9e\xdb", "CP1252");
    for (char c : windows) {
        auto b = static_cast<unsigned char>(c);
        EXPECT_FALSE(b >= 0x80 && b <= 0x9f) << windows;
    }
    std::string ascii = text_in_charset(cp437, "ANSI_X3.4-1968");
    ASSERT_EQ(ascii.size(), 5U);
    for (char c : ascii) {
        EXPECT_LT(static_cast<unsigned char>(c), 0x80) << ascii;
    }
}

// As DOS's console shows text: the bytes it acts on stay, the others are
// drawn as their characters, or the substitute where the charset lacks one.
TEST(ScreenCharset, ConsoleDrawsTheControlBytesItDoesNotActOn) {
    const std::string text = "\x01\a\b\t\r\n\x1b[m\x14\x7f";
    EXPECT_EQ(console_text_in_charset(text, "UTF-8"),
              "\xe2\x98\xba\a\b\t\r\n\x1b[m\xc2\xb6\xe2\x8c\x82");
    EXPECT_EQ(console_text_in_charset(text, "ISO-8859-1"), "?\a\b\t\r\n\x1b[m\xb6?");
}

TEST(ScreenCharset, TypedCharactersAsCodePage437) {
    EXPECT_EQ(character_from_charset("\xc3\xa9", "UTF-8"), 0x82);
    EXPECT_EQ(character_from_charset("\xe6\x97\xa5", "UTF-8"), -1); // 日
    EXPECT_EQ(character_from_charset("\xe9", "ISO-8859-1"), 0x82);
    EXPECT_EQ(character_from_charset("\xa4", "ISO-8859-1"), -1); // currency sign
    EXPECT_EQ(character_from_charset("\xe9", "ANSI_X3.4-1968"), -1);
    EXPECT_EQ(character_from_charset("a", "ANSI_X3.4-1968"), 'a');
}

// UTF-8 to code page 437 as names and typed text are converted: a character
// the code page lacks is one "?", and so is each byte of bytes that are no
// character, so that what follows them is read as it stands.
TEST(CodePage, Utf8ThatIsNoCharacterBecomesOneQuestionMarkAByte) {
    // UTF-8, and the code page text it becomes.
    const std::pair<std::string, std::string> cases[] = {
        {"\xc3\xa9x", "\x82x"},         // a character of the code page
        {"\xe6\x97\xa5x", "?x"},        // a character outside it
        {"x\xe6\x97", "x??"},           // cut at the end
        {"\xc3x", "?x"},                // broken off
        {"\x97x", "?x"},                // a stray continuation byte
        {"\xe0\x80\xafx", "???x"},      // in more bytes than it needs
        {"\xed\xa0\x80x", "???x"},      // a surrogate
        {"\xf4\x90\x80\x80x", "????x"}, // past U+10FFFF
        {"\xc0\xafx", "??x"},           // a byte that starts no character
    };
    for (const auto& [utf8, cp437] : cases) {
        SCOPED_TRACE(testing::PrintToString(utf8));
        EXPECT_EQ(utf8_to_cp437(utf8), cp437);
        EXPECT_EQ(fits_cp437(utf8), cp437.find('?') == std::string::npos);
    }
}

} // namespace
} // namespace tovik::host
