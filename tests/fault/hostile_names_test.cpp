// Hostile host names: whatever bytes a name holds, DIR shows it as one DOS
// name of its own that carries no control sequence, and a command given
// that name acts on that entry and no other.
#include <filesystem>
#include <map>
#include <set>

#include "../interpreter/interpreter_fixture.h"
#include "dos/codepage.h"

namespace tovik::test {
namespace {

// One name of each class a planted directory may hold.
const std::vector<std::string> hostile_names = {
    "plain.txt",
    "two words.txt",
    " leading blank",
    "trailing blank ",
    "tab\there",
    "new\nline",
    "carriage\rreturn",
    "\x1b[2J\x1b[31mclear",
    "bell\x07",
    "del\x7f",
    "quote\"d",
    "star*",
    "question?",
    "less<than",
    "greater>than",
    "pipe|d",
    "colon:d",
    "back\\slash",
    "semi;colon",
    "per%cent%",
    "caret^",
    "amp&ersand",
    "-rf",
    "--help",
    "...",
    "trailing.dot.",
    ".hidden",
    std::string(200, 'l') + ".txt",
    "caf\xc3\xa9.txt",
    "\xf0\x9f\x98\x80.txt",
    "\xe2\x80\xae"
    "gnp.exe",
    "zero\xe2\x80\x8bwidth",
    "invalid\xff\xfe",
    "half\xc3",
    "Case.txt",
    "case.TXT",
    "LONGFI~1.TXT",
    "long file one.txt",
    "long file two.txt",
    "p169.txt",
    "p169.txt.bak",
    "c;\\x",
    "$HOME",
    "`id`",
    "$(id)",
    "a b c d e f g h",
    "no-break\xc2\xa0space",
};

// Nothing that could move the cursor, change colours or end a line early.
bool is_plain_dos_text(const std::string& name) {
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F ||
            std::string_view("\" */:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos) {
            return false;
        }
    }
    return !name.empty();
}

class hostile_names_test : public interpreter_test {
  protected:
    void SetUp() override {
        for (std::size_t k = 0; k < hostile_names.size(); ++k) {
            tree.file("work/" + hostile_names[k], "content " + std::to_string(k) + "\r\n");
        }
        // A directory of the same kind, so that the directories are tried too.
        tree.file("work/dir with\x1b]0;title\x07/inside.txt", "inside\r\n");
    }

    std::size_t tree_file_count() const {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.path("work"))) {
            count += entry.is_regular_file() ? 1 : 0;
        }
        return count;
    }

    bool file_with_content(const std::string& content) const {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.path("work"))) {
            if (entry.is_regular_file() && read_file(entry.path()) == content) {
                return true;
            }
        }
        return false;
    }

    // A DOS name as a command line carries it, in UTF-8 as the browser
    // passes it: DIR's output to a pipe is code page 437.
    static std::string on_line(const std::string& dos_name) {
        return host::cp437_to_utf8(dos_name);
    }

    // The DOS names DIR /B /A gives, each line one name.
    std::vector<std::string> listed_names() {
        auto r = run_line("dir /b /a");
        EXPECT_EQ(r.exit_status, 0) << r.err;
        std::vector<std::string> names;
        for (const auto& line : lines_of(r.out)) {
            if (!line.empty()) {
                names.push_back(line);
            }
        }
        return names;
    }
};

TEST_F(hostile_names_test, EveryEntryHasOneDosNameWithoutControlText) {
    auto names = listed_names();
    EXPECT_EQ(names.size(), hostile_names.size() + 1);
    std::set<std::string> unique;
    for (const auto& name : names) {
        EXPECT_TRUE(is_plain_dos_text(name)) << "unsafe DOS name: " << name;
        EXPECT_TRUE(unique.insert(name).second) << "two entries share " << name;
    }
}

TEST_F(hostile_names_test, EachDosNameReadsItsOwnEntryAndDeletesOnlyIt) {
    auto names = listed_names();
    std::set<std::string> contents_seen;
    for (const auto& name : names) {
        auto typed = run_line("type " + on_line(name));
        if (typed.out == "") {
            // The directory: CD into it and back.
            EXPECT_EQ(run_line("cd " + on_line(name)).exit_status, 0) << name;
            continue;
        }
        EXPECT_EQ(typed.exit_status, 0) << name << ": " << typed.err;
        EXPECT_TRUE(contents_seen.insert(typed.out).second)
            << name << " reads an entry another name read too";
    }
    EXPECT_EQ(contents_seen.size(), hostile_names.size());
    // Deleting by each DOS name takes away exactly one entry, its own.
    for (const auto& name : names) {
        auto before = tree_file_count();
        std::string content = run_line("type " + on_line(name)).out;
        if (content.empty()) {
            continue;
        }
        auto r = run_line("del " + on_line(name));
        EXPECT_EQ(r.exit_status, 0) << name << ": " << r.err;
        EXPECT_EQ(tree_file_count(), before - 1) << "del " << name;
        EXPECT_FALSE(file_with_content(content)) << "del " << name << " missed its entry";
    }
    EXPECT_TRUE(tree.exists("work/dir with\x1b]0;title\x07/inside.txt"));
}

} // namespace
} // namespace tovik::test
