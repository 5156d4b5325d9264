// Host names as DOS sees them: aliases, and finding them back.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <tuple>

#include "host/dos_drives.h"
#include "host/dos_names_detail.h"
#include "host/name_lookup.h"
#include "temp_tree.h"

namespace tovik::host {
namespace {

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

// From ~10 on an alias keeps fewer letters of its stem, and stems that
// share their first letters meet: each alias is still given once.
TEST_F(names_test, StemsThatShareTheirFirstLettersNeverShareAnAlias) {
    for (int k = 1; k <= 12; ++k) {
        std::string marks(static_cast<std::size_t>(k), '!'); // no letter of an alias
        tree_.file("abcde " + marks + ".txt");               // ABCDE~N.TXT
        tree_.file("abcde x" + marks + ".txt");              // ABCDEX~N.TXT, then ABCDE~N
        tree_.file("abcde y" + marks + ".txt");              // ABCDEY~N.TXT, then ABCDE~N
        tree_.file("zz " + marks + ".txt");                  // alone in its first letter
    }
    tree_.file("abcde~13.txt"); // a real name in the way
    std::set<std::string> aliases;
    for (const auto& entry : list_dos_names(dir())) {
        EXPECT_TRUE(aliases.insert(entry.dos_name).second) << entry.dos_name;
        EXPECT_EQ(dos_to_host("C:\\" + entry.dos_name), tree_.path(entry.host_name).string());
        EXPECT_EQ(dos_name(dir(), entry.host_name), entry.dos_name);
    }
    EXPECT_EQ(aliases.size(), 49u);
    for (const char* given : {"ABCDE~12.TXT", "ABCDEX~9.TXT", "ABCDE~19.TXT", "ZZ~12.TXT"}) {
        EXPECT_TRUE(aliases.count(given)) << given;
    }
    EXPECT_FALSE(aliases.count("ABCDE~20.TXT"));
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

TEST_F(names_test, EveryEntryHasADosNameOfItsOwnThatFindsIt) {
    struct row {
        std::string host; // a file, or a directory when it ends in "/"
        std::string dos;
    };
    const std::vector<row> rows = {
        // Case twins: the first by its host bytes keeps the name.
        {"README", "README"},
        {"Readme", "README~2"}, // README~1 is a real name here
        {"readme~1", "readme~1"},
        {"Foo/", "Foo"},
        {"foo/", "FOO~1"}, // a directory twin of a directory
        {"fOO.txt", "fOO.txt"},
        {"foo.TXT", "FOO~1.TXT"}, // alias numbers count per stem and extension
        {"FOO.TXT~", "FOO.TXT~"},
        {"Mix/", "Mix"},
        {"mix", "MIX~1"}, // a file twin of a directory
        // Device names, with or without an extension.
        {"nul", "NUL~1"},
        {"Con.txt", "CON~1.TXT"},
        {"lpt1.log", "LPT1~1.LOG"},
        {"COM1/", "COM1~1"},
        // Accented letters have no other case: these are no twins.
        {"\xC3\x84rger", "\x8Erger"},
        {"\xC3\xA4rger", "\x84rger"},
    };
    for (const auto& r : rows) {
        if (r.host.back() == '/') {
            tree_.dir(r.host.substr(0, r.host.size() - 1));
        } else {
            tree_.file(r.host);
        }
    }
    std::set<std::string> seen;
    for (const auto& entry : list_dos_names(dir())) {
        EXPECT_TRUE(seen.insert(dos_upper(entry.dos_name)).second) << entry.dos_name;
    }
    EXPECT_EQ(seen.size(), rows.size());
    for (const auto& r : rows) {
        std::string host_name = r.host.back() == '/' ? r.host.substr(0, r.host.size() - 1) : r.host;
        std::string host_path = tree_.path(host_name).string();
        EXPECT_EQ(dos_name(dir(), host_name), r.dos) << host_name;
        EXPECT_EQ(host_to_dos(host_path), "C:\\" + r.dos) << host_name;
        EXPECT_EQ(dos_to_host("C:\\" + r.dos), host_path) << r.dos;
        EXPECT_EQ(dos_to_host("c:\\" + dos_lower(r.dos)), host_path) << r.dos;
        EXPECT_EQ(dos_to_host("C:\\" + dos_upper(r.dos)), host_path) << r.dos;
    }
    // A device name reaches no host file; the later twin's host spelling is
    // only another way to write the first one's DOS name.
    EXPECT_EQ(dos_to_host("C:\\NUL"), std::nullopt);
    EXPECT_EQ(dos_to_host("C:\\con.txt"), std::nullopt);
    EXPECT_EQ(dos_to_host("C:\\Readme"), tree_.path("README").string());
    EXPECT_EQ(dos_to_host("C:\\foo\\"), tree_.path("Foo").string());
}

TEST_F(names_test, TwinDirectoriesAlongAPathEachLeadToTheirOwnTree) {
    tree_.file("Docs/Foo/a.txt", "big a");
    tree_.file("docs/foo/a.txt", "small a");
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"C:\\docs\\foo\\A.TXT", "Docs/Foo/a.txt"},
        {"C:\\DOCS~1\\FOO\\a.txt", "docs/foo/a.txt"},
    };
    for (const auto& [dos, host] : rows) {
        EXPECT_EQ(dos_to_host(dos), tree_.path(host).string()) << dos;
        EXPECT_EQ(host_to_dos(tree_.path(host).string()),
                  host == "Docs/Foo/a.txt" ? "C:\\Docs\\Foo\\a.txt" : "C:\\DOCS~1\\foo\\a.txt");
    }
}

// Aliases are kept as numbers and merged in among the other names by their
// keys: whether their keys rise in host order in a few long runs, or fall
// back and forth with blanks in other places, between names in the way.
// Reads directories with the names that need an alias sorted in runs of
// this many, while it stands.
struct runs_of {
    explicit runs_of(std::size_t length) { dos_names_detail::alias_run_length = length; }
    ~runs_of() { dos_names_detail::alias_run_length = 65536; }
    runs_of(const runs_of&) = delete;
    runs_of& operator=(const runs_of&) = delete;
};

TEST_F(names_test, AliasesTakeTheirPlaceByKeyAmongTheOtherNames) {
    struct shape {
        const char* what;
        std::vector<std::string> names;
    };
    std::vector<shape> shapes(3);
    shapes[0].what = "one stem, plain names between";
    for (int k = 1; k <= 300; ++k) {
        shapes[0].names.push_back("file " + std::to_string(k) + ".txt");
        if (k % 7 == 0) {
            shapes[0].names.push_back("file" + std::to_string(k) + ".txt");
            shapes[0].names.push_back("file1~" + std::to_string(k) + ".txt"); // in the way
        }
    }
    shapes[1].what = "blanks in other places";
    unsigned seed = 12345;
    for (int k = 0; k < 300; ++k) {
        std::string name;
        for (int c = 0; c < 7; ++c) {
            seed = seed * 1103515245u + 12345u;
            name += "abc "[(seed >> 16) % 4];
        }
        shapes[1].names.push_back("x" + name + std::to_string(k) + (k % 3 ? ".txt" : ""));
    }
    shapes[2].what = "no plain name";
    for (int k = 0; k < 120; ++k) {
        shapes[2].names.push_back(std::string(1, static_cast<char>('a' + k % 26)) + " " +
                                  std::to_string(k));
    }
    for (const auto& s : shapes) {
        test::temp_tree tree;
        std::set<std::string> hosts(s.names.begin(), s.names.end());
        for (const auto& name : hosts) {
            tree.file(name);
        }
        // The names that need an alias are sorted in runs: one, or many
        // of a block or a few, give the same directory.
        std::vector<std::pair<std::string, std::string>> first_read;
        for (std::size_t run_length : {std::size_t{65536}, std::size_t{16}, std::size_t{48}}) {
            runs_of runs(run_length);
            auto d = dos_directory::read(tree.str());
            ASSERT_TRUE(d) << s.what;
            ASSERT_EQ(d->size(), hosts.size()) << s.what;
            std::vector<std::pair<std::string, std::string>> read;
            for (std::size_t k = 0; k < d->size(); ++k) {
                read.emplace_back(d->at(k).dos_name(), d->at(k).host_name());
            }
            if (first_read.empty()) {
                first_read = read;
            }
            EXPECT_EQ(read, first_read) << s.what << ", runs of " << run_length;
        }
        runs_of runs(16);
        auto d = dos_directory::read(tree.str());
        ASSERT_TRUE(d) << s.what;
        // Copies of the entries keep their keys and host names.
        std::vector<dos_directory::entry> entries;
        for (std::size_t k = 0; k < d->size(); ++k) {
            entries.push_back(d->at(k));
        }
        std::set<std::string> seen;
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const auto& e = entries[k];
            EXPECT_EQ(e.key, dos_lower(e.dos_name())) << s.what;
            if (k > 0) {
                EXPECT_LT(entries[k - 1].key, e.key) << s.what;
            }
            EXPECT_TRUE(seen.insert(e.host_name()).second) << s.what;
            auto by_dos = d->find(e.dos_name());
            ASSERT_TRUE(by_dos) << s.what << ": " << e.dos_name();
            EXPECT_EQ(by_dos->host_name(), e.host_name()) << s.what;
            auto by_host = d->find_host(e.host_name());
            ASSERT_TRUE(by_host) << s.what << ": " << e.host_name();
            EXPECT_EQ(by_host->key, e.key) << s.what;
        }
        EXPECT_EQ(seen, hosts) << s.what;
    }
}

// Files and directories of one stem, met in turn in the order of their host
// names, have aliases of two forms that rise each on its own: they are
// merged among each other by their keys, when numbered afresh, when a record
// names them, and when entries the record does not name yet come among them.
TEST_F(names_test, AliasedFilesAndDirectoriesOfOneStemTakeTheirPlaceByKey) {
    tree_.private_dir("swap"); // C:\Swap, in which the record is kept
    test::temp_tree tree;
    std::set<std::string> hosts;
    auto make = [&](int from, int to, const std::string& suffix) {
        for (int k = from; k < to; ++k) {
            std::string name = "file " + std::to_string(1000 + k) + suffix;
            if (k % 10 == 0) {
                tree.dir(name);
            } else {
                name += ".txt";
                tree.file(name);
            }
            hosts.insert(name);
        }
    };
    // Each entry's alias, by its host name.
    auto read = [&](const char* what) {
        std::map<std::string, std::string> aliases;
        auto d = dos_directory::read(tree.str());
        EXPECT_TRUE(d) << what;
        if (!d) {
            return aliases;
        }
        EXPECT_EQ(d->size(), hosts.size()) << what;
        std::string before;
        for (std::size_t k = 0; k < d->size(); ++k) {
            auto e = d->at(k);
            std::string host = e.host_name();
            EXPECT_TRUE(e.alias) << what << ": " << host;
            EXPECT_EQ(e.type == DT_DIR, !host.ends_with(".txt")) << what << ": " << host;
            EXPECT_LT(before, e.key) << what << ": " << host;
            before = e.key;
            EXPECT_TRUE(aliases.emplace(host, e.dos_name()).second) << what << ": " << host;
            auto by_dos = d->find(e.dos_name());
            EXPECT_TRUE(by_dos && by_dos->host_name() == host) << what << ": " << e.dos_name();
        }
        EXPECT_EQ(aliases.size(), hosts.size()) << what;
        return aliases;
    };
    make(0, 400, "");
    auto first = read("numbered afresh");
    EXPECT_EQ(first.at("file 1000"), "FILE10~1");
    EXPECT_EQ(first.at("file 1001.txt"), "FILE10~1.TXT");
    EXPECT_EQ(read("named by the record"), first);
    // Among the others by their host names, numbered after them.
    make(0, 100, " b");
    auto grown = read("with entries the record does not name");
    for (const auto& [host, alias] : first) {
        EXPECT_EQ(grown.at(host), alias) << host;
    }
}

TEST_F(names_test, PathsForCreatingTakeNoDeviceName) {
    tree_.file("README");
    EXPECT_EQ(dos_to_host_for_create("C:\\nul.txt"), std::nullopt);
    EXPECT_EQ(dos_to_host_for_create("C:\\Con"), std::nullopt);
    EXPECT_EQ(dos_to_host_for_create("C:\\Readme"), tree_.path("README").string());
    EXPECT_EQ(dos_to_host_for_create("C:\\null.txt"), tree_.path("null.txt").string());
}

// How C:\Swap is had: mounted apart, or a directory of drive C (spelt with
// capitals on the host, as DOS finds names without regard to case).
enum class swap_mapping { mounted_apart, inside_drive };

// A large directory, and C:\Swap a private scratch directory in which its
// index is kept.
class index_test : public names_test, public ::testing::WithParamInterface<swap_mapping> {
  protected:
    void SetUp() override {
        names_test::SetUp();
        std::filesystem::permissions(tree_.dir(swap_), std::filesystem::perms::owner_all);
        if (GetParam() == swap_mapping::mounted_apart) {
            setenv("DOS_MOUNTS", ("C:\\=" + dir() + ";C:\\SWAP=" + big("../" + swap_)).c_str(), 1);
        }
        tree_.dir("big");
        for (int k = 0; k < 1200; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "name %04d.txt", k); // all aliased, one stem
            tree_.file(std::string("big/") + name);
        }
        tree_.file("big/Twin");
        tree_.file("big/twin");
        tree_.file("big/UPPER.TXT");
    }
    std::string big(std::string_view name = "") const {
        return name.empty() ? tree_.path("big").string()
                            : tree_.path("big").string() + "/" + std::string(name);
    }
    std::vector<std::filesystem::path> indexes() const {
        std::vector<std::filesystem::path> found;
        for (const auto& e : std::filesystem::directory_iterator(tree_.path(swap_))) {
            if (e.path().filename().string().starts_with("names-")) {
                found.push_back(e.path());
            }
        }
        return found;
    }
    // A directory changed just before it is read is not indexed, since a
    // change right after could carry the same time; wait until it has
    // settled.
    void wait_until_settled(const std::string& path) {
        for (int tries = 0; tries < 200; ++tries) {
            struct stat info {};
            timespec now{};
            stat(path.c_str(), &info);
            clock_gettime(CLOCK_REALTIME, &now);
            double age = static_cast<double>(now.tv_sec - info.st_ctim.tv_sec) +
                         static_cast<double>(now.tv_nsec - info.st_ctim.tv_nsec) / 1e9;
            if (age > 0.1) {
                return;
            }
            timespec pause{0, 10'000'000};
            nanosleep(&pause, nullptr);
        }
    }
    // What each DOS name finds, as a full read of the directory says.
    void expect_lookups(const std::vector<std::pair<std::string, std::string>>& rows) {
        for (const auto& [dos, host] : rows) {
            EXPECT_EQ(find_host_name(big(), dos), host) << dos;
            EXPECT_EQ(dos_name(big(), host),
                      dos_upper(dos) == dos_upper(host) ? host : dos_upper(dos))
                << host;
        }
    }

    std::string swap_ = GetParam() == swap_mapping::mounted_apart ? "swap" : "Swap";
};

INSTANTIATE_TEST_SUITE_P(EveryMapping, index_test,
                         ::testing::Values(swap_mapping::mounted_apart, swap_mapping::inside_drive),
                         [](const auto& param_info) {
                             return param_info.param == swap_mapping::mounted_apart
                                        ? "MountedApart"
                                        : "InsideDriveC";
                         });

TEST_P(index_test, AnIndexAnswersAsTheDirectoryDoes) {
    // Just changed: a change right after the read could bear the same time,
    // so no index is made.
    tree_.file("big/last.txt");
    ASSERT_TRUE(dos_directory::read(big()));
    struct stat info {};
    timespec now{};
    stat(big().c_str(), &info);
    clock_gettime(CLOCK_REALTIME, &now);
    if ((now.tv_sec - info.st_ctim.tv_sec) * 1000 + (now.tv_nsec - info.st_ctim.tv_nsec) / 1000000 <
        40) {
        EXPECT_TRUE(indexes().empty());
    }
    // Records of every form: short and long names, files, directories,
    // links, with capitals or aliases.
    tree_.dir("big/sub");
    tree_.dir("big/Sub Dir");
    tree_.file("big/" + std::string(63, 'x'));
    tree_.file("big/" + std::string(64, 'y'));
    tree_.dir("big/" + std::string(63, 'z'));
    tree_.file("big/" + std::string(62, 'w') + "W");
    std::filesystem::create_symlink("sub", big("link"));
    wait_until_settled(big());
    // The aliased names in many runs, and blocks of them across the index.
    std::optional<dos_directory> read;
    {
        runs_of runs(48);
        read = dos_directory::read(big());
    }
    ASSERT_TRUE(read);
    ASSERT_EQ(indexes().size(), 1u);
    auto index = dos_directory::from_index(big());
    ASSERT_TRUE(index);
    ASSERT_EQ(index->size(), read->size());
    for (std::size_t k = 0; k < read->size(); ++k) {
        EXPECT_EQ(index->at(k).key, read->at(k).key);
        EXPECT_EQ(index->at(k).host_name(), read->at(k).host_name());
        EXPECT_EQ(index->at(k).alias, read->at(k).alias);
        EXPECT_EQ(index->at(k).type, read->at(k).type);
        EXPECT_EQ(index->at(k).dos_name(), read->at(k).dos_name());
    }
    std::set<std::pair<std::string, int>> kinds;
    for (std::size_t k = 0; k < read->size(); ++k) {
        kinds.emplace(read->at(k).host_name(), read->at(k).type);
    }
    for (const auto& [host, type] :
         std::vector<std::pair<std::string, int>>{{"sub", DT_DIR},
                                                  {"Sub Dir", DT_DIR},
                                                  {std::string(63, 'x'), DT_REG},
                                                  {std::string(64, 'y'), DT_REG},
                                                  {std::string(63, 'z'), DT_DIR},
                                                  {std::string(62, 'w') + "W", DT_REG},
                                                  {"link", DT_LNK},
                                                  {"UPPER.TXT", DT_REG}}) {
        EXPECT_TRUE(kinds.count({host, type})) << host;
    }
    expect_lookups({{"NAME00~1.TXT", "name 0000.txt"},
                    {"name0~10.txt", "name 0009.txt"},
                    {"twin", "Twin"},
                    {"TWIN~1", "twin"},
                    {"upper.txt", "UPPER.TXT"}});
    EXPECT_EQ(find_host_name(big(), "missing.txt"), std::nullopt);
    EXPECT_EQ(find_host_name(big(), "name 0000.txt"), std::nullopt);
}

// A command finds an entry by its DOS path and then shows its DOS name, or
// names its current directory again: the directory is looked into once,
// and again only when it has changed.
TEST_P(index_test, APathIsResolvedOnceWhileItsDirectoryStaysAsItWas) {
    tree_.dir("big/Sub Dir");
    wait_until_settled(big());
    std::uint64_t start = dos_directory::looks();
    auto host = dos_to_host("C:\\big\\NAME00~1.TXT");
    ASSERT_EQ(host, big("name 0000.txt"));
    std::uint64_t resolved = dos_directory::looks();
    EXPECT_GT(resolved, start);
    EXPECT_EQ(host_to_dos(*host), "C:\\big\\NAME00~1.TXT");
    EXPECT_EQ(dos_to_host("c:\\BIG\\name00~1.txt"), big("name 0000.txt"));
    EXPECT_EQ(host_to_dos(big("Sub Dir")), "C:\\big\\SUBDIR~1");
    std::uint64_t named = dos_directory::looks();
    EXPECT_EQ(dos_to_host("C:\\big\\SUBDIR~1"), big("Sub Dir"));
    EXPECT_EQ(host_to_dos(big("name 0000.txt")), "C:\\big\\NAME00~1.TXT");
    EXPECT_EQ(dos_directory::looks(), named);

    // A name first in its stem leaves the aliases given as they were and
    // takes a number of its own: the changed directory is looked into again.
    tree_.file("big/name 00.txt");
    EXPECT_EQ(dos_to_host("C:\\big\\NAME00~1.TXT"), big("name 0000.txt"));
    EXPECT_EQ(host_to_dos(big("name 00.txt")), "C:\\big\\NAM~1012.TXT");
    EXPECT_GT(dos_directory::looks(), named);
    // Gone: not found from what was remembered.
    wait_until_settled(big());
    EXPECT_EQ(dos_to_host("C:\\big\\SUBDIR~1"), big("Sub Dir"));
    std::filesystem::remove(big("Sub Dir"));
    EXPECT_EQ(dos_to_host("C:\\big\\SUBDIR~1"), std::nullopt);
}

// C:\Swap found missing or open to others is looked for again once it has
// been made, or made private.
TEST_P(index_test, AnIndexIsKeptOnceCSwapIsThereAndPrivate) {
    std::filesystem::rename(tree_.path(swap_), tree_.path("elsewhere"));
    wait_until_settled(big());
    ASSERT_TRUE(dos_directory::read(big()));
    EXPECT_FALSE(dos_directory::from_index(big()));
    std::filesystem::rename(tree_.path("elsewhere"), tree_.path(swap_));
    std::filesystem::permissions(tree_.path(swap_), std::filesystem::perms(0755));
    ASSERT_TRUE(dos_directory::read(big()));
    EXPECT_TRUE(indexes().empty());
    // Nor while others may write in it and enter it, nor while it is a link
    // to a private directory elsewhere.
    std::filesystem::permissions(tree_.path(swap_), std::filesystem::perms(0703));
    ASSERT_TRUE(dos_directory::read(big()));
    EXPECT_TRUE(indexes().empty());
    std::filesystem::permissions(tree_.path(swap_), std::filesystem::perms::owner_all);
    std::filesystem::rename(tree_.path(swap_), tree_.path("elsewhere"));
    std::filesystem::create_directory_symlink(tree_.path("elsewhere"), tree_.path(swap_));
    ASSERT_TRUE(dos_directory::read(big()));
    EXPECT_TRUE(std::filesystem::is_empty(tree_.path("elsewhere")));
    std::filesystem::remove(tree_.path(swap_));
    std::filesystem::rename(tree_.path("elsewhere"), tree_.path(swap_));
    ASSERT_TRUE(dos_directory::read(big()));
    EXPECT_EQ(indexes().size(), 1u);
    EXPECT_TRUE(dos_directory::from_index(big()));
}

TEST_P(index_test, AChangedMovedOrDamagedIndexIsNeverBelieved) {
    wait_until_settled(big());
    ASSERT_TRUE(dos_directory::read(big()));
    ASSERT_EQ(indexes().size(), 1u);

    // A new name first in its stem takes a number no entry holds.
    tree_.file("big/name 00.txt");
    EXPECT_FALSE(dos_directory::from_index(big()));
    expect_lookups({{"NAME00~1.TXT", "name 0000.txt"}, {"NAM~1012.TXT", "name 00.txt"}});

    // Another directory in the old one's place: its aliases are its own, as
    // on a directory read for the first time.
    wait_until_settled(big());
    ASSERT_TRUE(dos_directory::read(big()));
    std::filesystem::rename(big(), tree_.path("old"));
    tree_.file("big/name 0001.txt");
    tree_.file("big/twin");
    EXPECT_FALSE(dos_directory::from_index(big()));
    expect_lookups({{"NAME00~1.TXT", "name 0001.txt"}, {"twin", "twin"}});
    EXPECT_EQ(find_host_name(big(), "TWIN~1"), std::nullopt);

    // Offsets that lead out of the index.
    std::filesystem::remove_all(big());
    std::filesystem::rename(tree_.path("old"), big());
    wait_until_settled(big());
    ASSERT_TRUE(dos_directory::read(big()));
    ASSERT_EQ(indexes().size(), 1u);
    EXPECT_TRUE(dos_directory::from_index(big()));
    // A scratch directory that others may enter is not trusted.
    std::filesystem::permissions(tree_.path(swap_), std::filesystem::perms(0755));
    EXPECT_FALSE(dos_directory::from_index(big()));
    std::filesystem::permissions(tree_.path(swap_), std::filesystem::perms::owner_all);
    const std::string whole = test::read_file(indexes()[0]);
    auto damage = [&](std::size_t from, std::size_t to, char with) {
        std::string damaged = whole;
        std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(from),
                  damaged.begin() + static_cast<std::ptrdiff_t>(to), with);
        std::FILE* out = std::fopen(indexes()[0].c_str(), "wb");
        std::fwrite(damaged.data(), 1, damaged.size(), out);
        std::fclose(out);
    };
    // The order, then the aliased names and the records at its end.
    for (auto [from, to, with] : {std::tuple{std::size_t{200}, std::size_t{4000}, '\xFF'},
                                  std::tuple{whole.size() / 2, whole.size(), '\x07'},
                                  std::tuple{whole.size() / 2, whole.size(), '\x00'}}) {
        damage(from, to, with);
        expect_lookups({{"NAME00~1.TXT", "name 00.txt"},
                        {"NAME00~2.TXT", "name 0000.txt"},
                        {"TWIN~1", "twin"},
                        {"upper.txt", "UPPER.TXT"}});
    }
}

} // namespace
} // namespace tovik::host
