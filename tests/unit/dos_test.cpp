// The DOS rules on their own, with no system under them: safe names and
// devices, the forms of aliases, case, wildcards and the sort helpers.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dos/codepage.h"
#include "dos/name_policy.h"
#include "dos/names.h"
#include "dos/sort_runs.h"

namespace tovik::host {
namespace {

TEST(SafeDosName, OnlyNamesThatCannotHarmACommandLineOrTheScreen) {
    struct row {
        std::string name;
        bool safe;
    };
    const std::vector<row> rows = {
        {"readme.txt", true},
        {"Caf\xC3\xA9", true},  // é is in code page 437
        {"\xCE\xA9mega", true}, // so is Ω
        {"LONGFI~1.TXT", true},
        {"a b", false},                    // blank
        {"nb\xC2\xA0sp", false},           // no-break space
        {std::string("nul\0x", 5), false}, // control characters
        {"bell\x07", false},
        {"esc\x1B[2J", false},
        {"del\x7F", false},
        {"bad\xFF.dat", false},      // not UTF-8
        {"\xE4\xB8\xAD.txt", false}, // U+4E2D, not in code page 437
        {"a\"b", false},
        {"a*b", false},
        {"a:b", false},
        {"a<b", false},
        {"a>b", false},
        {"a?b", false},
        {"a\\b", false},
        {"a|b", false},
        {"", false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(is_safe_dos_name(r.name), r.safe) << r.name;
    }
}

// The form of a name made from the one before it, as the store makes the
// aliases of names read in turn, is the form made from the name alone.
TEST(AliasForm, MadeFromTheNameBeforeAsFromTheNameAlone) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"file 0000001.txt", "file 0000002.txt"}, // a number
        {"file 0000009.txt", "file 0000010.doc"}, // another extension
        {"report one.txt", "report one"},         // none
        {"report one", "report one.tar.gz"},      // two dots
        {"abcdefgh.txt", "abc.defgh"},            // the dot within the stem
        {"abcdef.txt", "abcdef.txt.bak"},         // a dot after the stem
        {"ab.cd.ef.gh.txt", "ab.cd.ef"},          // the last dot among the stem's
        {"ab cd ef gh", "ab cd ef.x"},            // blanks in the stem
        {"abc d", "abc e.txt"},                   // a stem shorter than six
        {"...abcdefg", "...abcdefgh.c"},          // leading dots
        {"x\xc3\xa9\xc3\xa9"
         "abcdef q",
         "x\xc3\xa9\xc3\xa9"
         "abcdef r.\xc3\xa9"},
    };
    for (const auto& [before, name] : pairs) {
        std::size_t shared = 0;
        while (shared < before.size() && shared < name.size() && before[shared] == name[shared]) {
            ++shared;
        }
        auto made = dos_names_detail::alias_form_after(dos_names_detail::alias_form_of(before),
                                                       name, shared);
        auto alone = dos_names_detail::alias_form_of(name);
        EXPECT_TRUE(dos_names_detail::same_form(made, alone)) << before << " -> " << name;
        char a[16];
        char b[16];
        EXPECT_EQ(std::string_view(a, dos_names_detail::lower_alias_of(made, 12, a)),
                  std::string_view(b, dos_names_detail::lower_alias_of(name, 12, b)))
            << name;
    }
}

TEST(DosCase, FoldsTheLettersAToZAndNothingElse) {
    // Accented letters keep their case: DIR /L, lookup and the browser's
    // directory text must agree, and the browser lowers A to Z only.
    EXPECT_EQ(dos_upper(std::string_view("abc~1.txt\x82\x81\xA4\x87")),
              "ABC~1.TXT\x82\x81\xA4\x87");
    EXPECT_EQ(dos_lower(std::string_view("\x8ERGER.TXT\x90\x9A")), "\x8Erger.txt\x90\x9A");
    EXPECT_EQ(dos_lower(std::string_view("[\\]^_`@")), "[\\]^_`@");
}

TEST(DosDeviceName, DevicesInAnyCaseWithOrWithoutExtension) {
    for (std::string_view name :
         {"NUL", "nul", "Con.txt", "prn.tar.gz", "aux", "COM1", "com4.x", "LPT1", "lpt3.doc"}) {
        EXPECT_TRUE(is_dos_device_name(name)) << name;
    }
    for (std::string_view name :
         {"null", "console", "com5", "com", "lpt4", "nul_", ".nul", "xnul", "com10", ""}) {
        EXPECT_FALSE(is_dos_device_name(name)) << name;
    }
}

TEST(SortRuns, SortsAsASortDoesWhateverRunsTheInputHas) {
    // Each row: lengths of runs, rising (+) or falling (-), glued together.
    const std::vector<std::pair<std::string, std::vector<int>>> rows = {
        {"empty", {}},
        {"one", {1}},
        {"rising", {+500}},
        {"falling", {-500}},
        {"two runs", {+300, +200}},
        {"falling then rising", {-250, +250}},
        {"sixteen runs", {+9, -7, +3, +1, -40, +2, +2, -5, +11, +1, -1, +8, +6, -3, +30, +4}},
        {"seventeen runs", {+9, -7, +3, +1, -40, +2, +2, -5, +11, +1, -1, +8, +6, -3, +30, +4, +9}},
        {"tiny runs", std::vector<int>(300, -2)},
    };
    unsigned seed = 7;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (const auto& [what, runs] : rows) {
        std::vector<unsigned> values;
        for (int run : runs) {
            std::vector<unsigned> part(static_cast<std::size_t>(std::abs(run)));
            for (auto& v : part) {
                v = next() % 64; // with equal values, within a run and across runs
            }
            std::sort(part.begin(), part.end());
            if (run < 0) {
                std::reverse(part.begin(), part.end());
            }
            values.insert(values.end(), part.begin(), part.end());
        }
        std::vector<unsigned> expected = values;
        std::sort(expected.begin(), expected.end());
        sort_runs(values.begin(), values.end(), std::less<unsigned>());
        EXPECT_EQ(values, expected) << what;
    }
}

TEST(Wildcards, MatchNameAndExtensionApartAsDosDoes) {
    struct match_case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const std::vector<match_case> cases = {
        // No wildcard matches the dot.
        {"a?txt", "a.txt", false},
        {"a*txt", "a.txt", false},
        {"a?txt", "abtxt", true},
        // A run of "?" that ends a part also matches fewer characters.
        {"????.*", "ab.txt", true},
        {"????.*", "abcde.txt", false},
        {"a.t??", "a.t", true},
        {"?b", "b", false},
        {"a?c", "ac", false},
        // A run that fills the part as DOS has it matches any rest.
        {"????????.???", "verylongname.text", true},
        {"????????.???", "makefile", true},
        {"ab??????.*", "abcdefghijk.c", true},
        // "*" takes the rest of its part, never the extension.
        {"*", "makefile", true},
        {"*", "a.b.c", true},
        {"*.*", "makefile", true},
        {"a*", "abc", true},
        {"a*", "abc.txt", false},
        {"*.", "makefile", true},
        {"*.", "a.txt", false},
        {".*", "a.txt", false},
        {"*x.c", "box.c", true},
        {"*x.c", "boy.c", false},
        // Names of several dots are split at the last.
        {"*.gz", "archive.tar.gz", true},
        {"archive.*", "archive.tar.gz", false},
        {"archive.tar.*", "archive.tar.gz", true},
        {"a?b.*", "a.b.c", true},
        // Case does not count, for A to Z.
        {"READ*.TXT", "readme.txt", true},
        {"x", "X", true},
        {"x", "x.c", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matches_pattern(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
    }
}

TEST(Wildcards, KnowThePatternsThatMatchEveryName) {
    for (const char* every : {"*", "*.*", "????????.???", "*.???", "????????.*", "***.**"}) {
        EXPECT_TRUE(matches_every_name(every)) << every;
    }
    for (const char* some : {"*.", "?*.*", "???????.???", "*.??", "a*.*", ".*", "????????"}) {
        EXPECT_FALSE(matches_every_name(some)) << some;
    }
}

} // namespace
} // namespace tovik::host
