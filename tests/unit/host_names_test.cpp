// Host names as DOS sees them: safe names, aliases, and finding them back.
#include <cstdlib>
#include <gtest/gtest.h>
#include <set>

#include "host/dos_drives.h"
#include "temp_tree.h"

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

class names_test : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* saved = std::getenv("DOS_MOUNTS");
        saved_mounts_ = saved ? std::optional<std::string>(saved) : std::nullopt;
        setenv("DOS_MOUNTS", ("C:\\=" + tree_.str()).c_str(), 1);
    }
    void TearDown() override {
        if (saved_mounts_) {
            setenv("DOS_MOUNTS", saved_mounts_->c_str(), 1);
        } else {
            unsetenv("DOS_MOUNTS");
        }
    }
    std::string dir() const { return tree_.str(); }

    test::temp_tree tree_;
    std::optional<std::string> saved_mounts_;
};

const std::vector<std::string> unsafe_names = {
    "long file name.txt",
    "long file name 2.txt",
    "a?b",
    "\x01"
    "ctl",
    "bad\xFF.dat",
    "\xE4\xB8\xAD\xE6\x96\x87.txt", // two Chinese characters
    "x:y",
    "back\\slash",
    "\x1B[31mred",
    ".hidden name",
};

// STEM~N or STEM~N.EXT: only A-Z 0-9 _ -, a base of at most 8, an
// extension of at most 3.
bool is_alias_form(std::string_view name) {
    auto allowed = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") ==
                                    std::string_view::npos;
    };
    std::size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::size_t tilde = base.find('~');
    if (base.size() > 8 || tilde == std::string_view::npos || !allowed(base.substr(0, tilde)) ||
        base.substr(tilde + 1).find_first_not_of("0123456789") != std::string_view::npos ||
        base.size() == tilde + 1) {
        return false;
    }
    return dot == std::string_view::npos ||
           (name.size() - dot - 1 <= 3 && allowed(name.substr(dot + 1)));
}

TEST_F(names_test, UnsafeNamesGetStableAliasesThatResolveBack) {
    tree_.file("LONGFI~1.TXT"); // a safe name an alias must not take
    tree_.file("readme.txt");
    for (const auto& name : unsafe_names) {
        tree_.file(name);
    }
    std::vector<dos_entry> entries = list_dos_names(dir());
    ASSERT_EQ(entries.size(), unsafe_names.size() + 2);
    std::set<std::string> seen;
    for (const auto& entry : entries) {
        EXPECT_TRUE(seen.insert(dos_upper(entry.dos_name)).second) << entry.dos_name;
        EXPECT_EQ(dos_name(dir(), entry.host_name), entry.dos_name);
        if (is_safe_dos_name(entry.host_name)) {
            EXPECT_EQ(entry.dos_name, entry.host_name);
            continue;
        }
        EXPECT_TRUE(is_alias_form(entry.dos_name)) << entry.dos_name;
        EXPECT_EQ(dos_to_host("C:\\" + entry.dos_name), tree_.path(entry.host_name).string());
        std::string lower = entry.dos_name;
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        EXPECT_EQ(dos_to_host("c:\\" + lower), tree_.path(entry.host_name).string());
    }
    // Sorted host names are numbered in order, past the safe LONGFI~1.TXT.
    EXPECT_EQ(dos_name(dir(), "long file name 2.txt"), "LONGFI~2.TXT");
    EXPECT_EQ(dos_name(dir(), "long file name.txt"), "LONGFI~3.TXT");
    EXPECT_EQ(dos_name(dir(), "\xE4\xB8\xAD\xE6\x96\x87.txt"), "_~1.TXT");
    EXPECT_EQ(dos_name(dir(), "bad\xFF.dat"), "BAD~1.DAT");
    EXPECT_EQ(dos_name(dir(), ".hidden name"), "HIDDEN~1");

    // The same contents give the same aliases; a new safe name leaves them be.
    tree_.file("another.txt");
    for (const auto& entry : entries) {
        EXPECT_EQ(dos_name(dir(), entry.host_name), entry.dos_name);
    }
}

TEST_F(names_test, ManyAliasesOfOneStemStayWithinEightCharacters) {
    std::set<std::string> aliases;
    for (int k = 0; k < 12; ++k) {
        tree_.file("abcdefgh " + std::to_string(k) + ".text");
    }
    for (const auto& entry : list_dos_names(dir())) {
        std::string base = entry.dos_name.substr(0, entry.dos_name.find('.'));
        EXPECT_LE(base.size(), 8u) << entry.dos_name;
        EXPECT_EQ(entry.dos_name.substr(entry.dos_name.size() - 4), ".TEX");
        aliases.insert(entry.dos_name);
        EXPECT_EQ(dos_to_host("C:\\" + entry.dos_name), tree_.path(entry.host_name).string());
    }
    EXPECT_EQ(aliases.size(), 12u);
    EXPECT_TRUE(aliases.count("ABCDEF~9.TEX"));
    EXPECT_TRUE(aliases.count("ABCDE~10.TEX"));
}

TEST_F(names_test, CodePageNamesShowInCodePage437AndMatchInAnyCaseOfAToZ) {
    tree_.file("caf\xC3\xA9/men\xC3\xBC.txt");
    EXPECT_EQ(dos_name(dir(), "caf\xC3\xA9"), "caf\x82");
    EXPECT_EQ(host_to_dos(tree_.path("caf\xC3\xA9/men\xC3\xBC.txt").string()),
              "C:\\caf\x82\\men\x81.txt");
    EXPECT_EQ(dos_to_host("C:\\CAF\x82\\MEN\x81.TXT"),
              tree_.path("caf\xC3\xA9/men\xC3\xBC.txt").string());
    // Only A to Z have a case: an accented capital is another letter.
    EXPECT_EQ(dos_to_host("C:\\CAF\x90"), std::nullopt);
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

} // namespace
} // namespace tovik::host
