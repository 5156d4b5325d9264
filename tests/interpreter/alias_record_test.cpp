// The record of aliases in C:\Swap: an entry keeps its alias from one run of
// the interpreter to the next whoever changes its directory, two
// interpreters updating the record at once agree, and a record that is
// damaged or was cut short by a kill never gives an alias to another entry.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "host/dos_names_detail.h"
#include "host/name_lookup.h"
#include "interpreter_fixture.h"

namespace tovik::test {
namespace {

class AliasRecord : public interpreter_test {
  protected:
    AliasRecord() { tree.dir("work/d"); }
    void make(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            tree.file(std::string("work/d/") + name, name);
        }
    }
    void remove(const char* name) {
        std::filesystem::remove(tree.path(std::string("work/d/") + name));
    }
    // DIR /B of the directory, sorted.
    std::vector<std::string> listing() const {
        auto r = run_line("dir/b c:\\work\\d");
        EXPECT_EQ(r.exit_status, 0) << r.err;
        auto lines = lines_of(r.out);
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    // What TYPE of a DOS name shows: the host name each file holds.
    std::string type(const std::string& dos) const {
        auto r = run_line("type c:\\work\\d\\" + dos);
        return r.exit_status == 0 ? r.out : r.err;
    }
    // Waits until the file system's clock has passed the directory's last
    // change, so that what is made next is seen to be born after it. A file
    // made anew takes the clock's time; one changed again after it was
    // looked at may take a finer one.
    void after_a_tick() {
        struct stat directory {};
        ASSERT_EQ(stat(tree.path("work/d").c_str(), &directory), 0);
        for (struct stat probe{};;) {
            std::filesystem::remove(tree.path("tick"));
            tree.file("tick", "");
            ASSERT_EQ(stat(tree.path("tick").c_str(), &probe), 0);
            if (probe.st_ctim.tv_sec > directory.st_ctim.tv_sec ||
                (probe.st_ctim.tv_sec == directory.st_ctim.tv_sec &&
                 probe.st_ctim.tv_nsec > directory.st_ctim.tv_nsec)) {
                return;
            }
        }
    }
    std::vector<std::filesystem::path> records() const {
        std::vector<std::filesystem::path> found;
        for (const auto& e : std::filesystem::directory_iterator(tree.path("swap"))) {
            std::string name = e.path().filename().string();
            if (name.starts_with("aliases-") && name.ends_with(".rec")) {
                found.push_back(e.path());
            }
        }
        return found;
    }
};

TEST_F(AliasRecord, AnEntryKeepsItsAliasWhateverHappensToTheOthers) {
    make({"report 1.txt", "report 2.txt", "keep.txt"});
    EXPECT_EQ(listing(), (std::vector<std::string>{"REPORT~1.TXT", "REPORT~2.TXT", "keep.txt"}));
    // Deleted: its alias is not passed on.
    remove("report 1.txt");
    EXPECT_EQ(listing(), (std::vector<std::string>{"REPORT~2.TXT", "keep.txt"}));
    EXPECT_EQ(type("REPORT~2.TXT"), "report 2.txt");
    EXPECT_NE(run_line("del c:\\work\\d\\report~1.txt").exit_status, 0);
    EXPECT_TRUE(tree.exists("work/d/report 2.txt"));
    // A name first in its stem, and one renamed, take numbers never given.
    make({"report 0.txt"});
    std::filesystem::rename(tree.path("work/d/report 2.txt"), tree.path("work/d/report 9.txt"));
    EXPECT_EQ(listing(), (std::vector<std::string>{"REPORT~3.TXT", "REPORT~4.TXT", "keep.txt"}));
    EXPECT_EQ(type("REPORT~3.TXT"), "report 0.txt");
    EXPECT_EQ(type("REPORT~4.TXT"), "report 2.txt"); // as it was made
    // Made again under its host name, an entry has its alias back.
    make({"report 1.txt"});
    EXPECT_EQ(type("REPORT~1.TXT"), "report 1.txt");
    // A name spelt as an alias the record holds cannot stand as it is:
    // it would name the entry that alias was given to.
    // A name with a '~' of no alias's shape stands as it is.
    remove("report 1.txt");
    make({"report~1.txt", "notes.txt~"});
    auto names = listing();
    EXPECT_EQ(std::count(names.begin(), names.end(), "report~1.txt"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "notes.txt~"), 1);
    EXPECT_EQ(type("REPORT~1.TXT"), "File not found\r\n");
}

// The twin that holds an alias keeps it after the other is deleted, and a
// twin made later gets an alias of its own; device names alike.
TEST_F(AliasRecord, CaseTwinsAndDevicesKeepTheirNames) {
    struct step {
        std::vector<const char*> made;
        std::vector<const char*> removed;
        std::map<std::string, std::string> shown; // DOS name: host name
    };
    const std::vector<step> steps = {
        {{"README", "readme", "nul"},
         {},
         {{"README", "README"}, {"README~1", "readme"}, {"NUL~1", "nul"}}},
        {{}, {"README"}, {{"README~1", "readme"}, {"NUL~1", "nul"}}},
        {{"README", "NUL"},
         {},
         {{"README", "README"}, {"README~1", "readme"}, {"NUL~1", "nul"}, {"NUL~2", "NUL"}}},
        {{"Readme"},
         {"readme"},
         {{"README", "README"}, {"README~2", "Readme"}, {"NUL~1", "nul"}, {"NUL~2", "NUL"}}},
        {{}, {"README", "nul"}, {{"README~2", "Readme"}, {"NUL~2", "NUL"}}},
    };
    int number = 0;
    for (const auto& s : steps) {
        ++number;
        for (const char* name : s.removed) {
            remove(name);
        }
        for (const char* name : s.made) {
            make({name});
        }
        std::vector<std::string> expected;
        for (const auto& [dos, host] : s.shown) {
            expected.push_back(dos);
            EXPECT_EQ(type(dos), host) << "step " << number << ": " << dos;
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listing(), expected) << "step " << number;
    }
}

// A case twin made after its directory was read takes the alias, whichever
// sorts first: the entry that was there keeps the name its rows showed.
// Twins met together at a first reading follow the order of their bytes.
TEST_F(AliasRecord, ATwinMadeAfterTheDirectoryWasReadTakesTheAlias) {
    struct twin_case {
        std::string what;
        std::vector<const char*> first; // listed before the change
        bool ticks_apart;               // each of them made in a tick of its own
        std::function<void()> change;
        std::map<std::string, std::string> shown; // DOS name: host name
    };
    auto make_one = [this](const char* name) { return [this, name] { make({name}); }; };
    const std::vector<twin_case> cases = {
        {"a twin that sorts first",
         {"readme"},
         false,
         make_one("README"),
         {{"readme", "readme"}, {"README~1", "README"}}},
        {"a twin that sorts last",
         {"README"},
         false,
         make_one("readme"),
         {{"README", "README"}, {"README~1", "readme"}}},
        {"a device name",
         {"nul~1"},
         false,
         make_one("NUL"),
         {{"nul~1", "nul~1"}, {"NUL~2", "NUL"}}},
        {"both twins",
         {"keep"},
         false,
         [this] {
             make({"readme", "README"});
         },
         {{"keep", "keep"}, {"README", "README"}, {"README~1", "readme"}}},
        // Renamed into the directory: born before its reading, changed after.
        {"a twin renamed into it",
         {"other", "readme", "zz"},
         true,
         [this] { std::filesystem::rename(tree.path("work/d/other"), tree.path("work/d/README")); },
         {{"readme", "readme"}, {"README~1", "other"}, {"zz", "zz"}}},
        // The record keeps README by its name from a first reading; Readme
        // took its place while it was gone, and keeps it.
        {"a twin made again",
         {"README", "readme"},
         false,
         [this] {
             remove("README");
             make({"Readme"});
             EXPECT_EQ(listing(), (std::vector<std::string>{"README~1", "Readme"}));
             after_a_tick();
             make({"README"});
         },
         {{"Readme", "Readme"}, {"README~1", "readme"}, {"README~2", "README"}}},
    };
    int tried = 0;
    for (const auto& c : cases) {
        // The directory of the case before is kept aside, so that this one
        // is another directory.
        std::filesystem::rename(tree.path("work/d"), tree.path("old" + std::to_string(++tried)));
        tree.dir("work/d");
        for (const char* name : c.first) {
            make({name});
            if (c.ticks_apart) {
                after_a_tick();
            }
        }
        listing();
        after_a_tick();
        c.change();
        std::vector<std::string> expected;
        for (const auto& [dos, host] : c.shown) {
            expected.push_back(dos);
            EXPECT_EQ(type(dos), host) << c.what << ": " << dos;
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listing(), expected) << c.what;
        // And so from then on.
        EXPECT_EQ(listing(), expected) << c.what;
    }
}

// What the last reading saw is kept beside the records; kept damaged or
// open to others it is not believed, and twins met later are told apart as
// at a first reading.
TEST_F(AliasRecord, AStampThatIsNotWholeOrNotOursIsAsNone) {
    const std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>>
        cases = {
            {"damaged",
             [](const auto& f) {
                 std::string bytes = read_file(f);
                 for (char& c : bytes) {
                     c = static_cast<char>(c ^ 0x5A);
                 }
                 std::ofstream(f, std::ios::binary | std::ios::trunc) << bytes;
             }},
            {"open to others",
             [](const auto& f) { std::filesystem::permissions(f, std::filesystem::perms(0666)); }},
        };
    int tried = 0;
    for (const auto& [what, damage] : cases) {
        std::filesystem::rename(tree.path("work/d"), tree.path("old" + std::to_string(++tried)));
        tree.dir("work/d");
        make({"readme"});
        ASSERT_EQ(listing(), (std::vector<std::string>{"readme"})) << what;
        damage(tree.path("swap/aliases.stamps"));
        after_a_tick();
        make({"README"});
        EXPECT_EQ(listing(), (std::vector<std::string>{"README", "README~1"})) << what;
        EXPECT_EQ(type("README~1"), "readme") << what;
        std::filesystem::remove(tree.path("swap/aliases.stamps"));
    }
}

// Damaged, cut or another directory's: the record is not believed, and the
// directory gets the aliases of a first reading, kept from then on.
TEST_F(AliasRecord, ARecordThatIsNotWholeOrNotThisDirectorysIsMadeAgain) {
    tree.dir("work/other");
    tree.file("work/other/other 1.txt");
    ASSERT_EQ(run_line("dir/b c:\\work\\other").exit_status, 0);
    const auto other_record = records().at(0);
    struct damage_case {
        std::string what;
        std::function<void(const std::filesystem::path&)> damage;
    };
    auto rewrite = [](const std::filesystem::path& file, auto change) {
        std::string bytes = read_file(file);
        change(bytes);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    };
    // A record's claims changed, and its checksum made again to match: the
    // claims of report 1.txt (alias 1) and report 2.txt (2), each a flags
    // byte, the number in three bytes, the bytes shared with the name
    // before and the length of the rest, then the rest.
    auto claims_changed = [&](auto change) {
        return [&, change](const std::filesystem::path& f) {
            rewrite(f, [&](std::string& b) {
                std::uint64_t path_length = 0;
                std::memcpy(&path_length, b.data() + 24, 8);
                std::size_t body = 72 + path_length;
                ASSERT_EQ(b.substr(body + 6, 12), "report 1.txt");
                change(b.data() + body, b.data() + body + 18);
                host::dos_names_detail::record_hash hash;
                hash.add(b.data() + body, b.size() - body);
                std::uint64_t checksum = hash.value();
                std::memcpy(b.data() + 48, &checksum, 8);
            });
        };
    };
    const std::vector<damage_case> cases = {
        {"two entries claiming one alias",
         claims_changed([](char* first, char*) { first[1] = 2; })},
        {"names out of order", claims_changed([](char*, char* second) { second[6] = '0'; })},
        {"an alias number out of range",
         claims_changed([](char*, char* second) { second[1] = second[2] = second[3] = '\xFF'; })},
        {"a long name claimed as a safe one",
         claims_changed([](char* first, char*) { first[0] = 1; })},
        {"a byte of a name changed",
         [&](const auto& f) { rewrite(f, [](std::string& b) { b[b.size() - 3] ^= 0x20; }); }},
        {"cut short",
         [&](const auto& f) { rewrite(f, [](std::string& b) { b.resize(b.size() - 7); }); }},
        {"emptied", [&](const auto& f) { rewrite(f, [](std::string& b) { b.clear(); }); }},
        {"another directory's",
         [&](const auto& f) {
             std::filesystem::copy_file(other_record, f,
                                        std::filesystem::copy_options::overwrite_existing);
         }},
        {"open to others",
         [&](const auto& f) { std::filesystem::permissions(f, std::filesystem::perms(0666)); }},
    };
    int tried = 0;
    for (const auto& c : cases) {
        // The directory of the case before is kept aside, so that this one
        // is another directory.
        std::filesystem::rename(tree.path("work/d"), tree.path("old" + std::to_string(++tried)));
        tree.dir("work/d");
        make({"report 1.txt", "report 2.txt"});
        ASSERT_EQ(listing(), (std::vector<std::string>{"REPORT~1.TXT", "REPORT~2.TXT"})) << c.what;
        remove("report 1.txt");
        std::filesystem::path record;
        for (const auto& r : records()) {
            if (r != other_record) {
                record = r;
            }
        }
        ASSERT_FALSE(record.empty()) << c.what;
        c.damage(record);
        EXPECT_EQ(listing(), (std::vector<std::string>{"REPORT~1.TXT"})) << c.what;
        EXPECT_EQ(type("REPORT~1.TXT"), "report 2.txt") << c.what;
        // Made again: kept from now on.
        make({"report 0.txt"});
        EXPECT_EQ(type("REPORT~1.TXT"), "report 2.txt") << c.what;
        EXPECT_EQ(type("REPORT~2.TXT"), "report 0.txt") << c.what;
    }
}

// An interpreter killed while it writes the record (here by the limit on
// the size of the files it writes) leaves the old record in force, and the
// lock it held to the next.
TEST_F(AliasRecord, AnInterpreterKilledWhileWritingTheRecordLeavesTheOldOne) {
    make({"report 1.txt", "report 2.txt"});
    ASSERT_EQ(listing(), (std::vector<std::string>{"REPORT~1.TXT", "REPORT~2.TXT"}));
    const auto before = read_file(records().at(0));
    remove("report 1.txt");
    for (int k = 0; k < 400; ++k) {
        tree.file("work/d/added name " + std::to_string(k) + ".txt");
    }
    process_options limited = options();
    limited.file_size_limit = 4096;
    auto killed = run_process(COMMAND_COM_BINARY, {"/c", "dir/b c:\\work\\d"}, limited);
    ASSERT_EQ(killed.exit_status, 128 + SIGXFSZ) << killed.err;
    EXPECT_EQ(read_file(records().at(0)), before);
    EXPECT_EQ(type("REPORT~2.TXT"), "report 2.txt");
    EXPECT_NE(run_line("type c:\\work\\d\\report~1.txt").exit_status, 0);
    auto names = listing();
    EXPECT_EQ(names.size(), 401u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "REPORT~1.TXT"), 0);
}

// Two interpreters (as in `dir | find`) read the directory and give aliases
// to new names of one form at the same time: every entry has one alias in
// every reading of either, and no alias is had by two entries.
TEST_F(AliasRecord, TwoInterpretersUpdatingTheRecordAtOnceAgree) {
    make({"shared 000.txt"});
    ASSERT_EQ(listing(), (std::vector<std::string>{"SHARED~1.TXT"}));
    setenv("DOS_MOUNTS", ("C:\\=" + tree.str()).c_str(), 1);
    const std::string dir = tree.path("work/d").string();
    auto reader = [&](char letter) {
        std::string seen;
        for (int k = 0; k < 40; ++k) {
            std::ofstream(dir + "/shared " + letter + std::to_string(k) + ".txt");
            auto d = host::dos_directory::read(dir);
            if (!d) {
                _exit(2);
            }
            for (std::size_t e = 0; e < d->size(); ++e) {
                auto entry = d->at(e);
                seen += entry.host_name() + '\t' + entry.dos_name() + '\n';
            }
        }
        std::ofstream(tree.path(std::string("seen ") + letter).string()) << seen;
        _exit(0);
    };
    std::vector<pid_t> children;
    for (char letter : {'a', 'b'}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            reader(letter);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    unsetenv("DOS_MOUNTS");
    std::map<std::string, std::set<std::string>> aliases_of;
    std::map<std::string, std::set<std::string>> hosts_of;
    for (char letter : {'a', 'b'}) {
        for (const auto& line : lines_of(read_file(tree.path(std::string("seen ") + letter)))) {
            auto tab = line.find('\t');
            aliases_of[line.substr(0, tab)].insert(line.substr(tab + 1));
            hosts_of[line.substr(tab + 1)].insert(line.substr(0, tab));
        }
        std::filesystem::remove(tree.path(std::string("seen ") + letter));
    }
    EXPECT_EQ(aliases_of.size(), 81u);
    for (const auto& [host, aliases] : aliases_of) {
        EXPECT_EQ(aliases.size(), 1u) << host;
    }
    for (const auto& [alias, hosts] : hosts_of) {
        EXPECT_EQ(hosts.size(), 1u) << alias;
    }
    EXPECT_EQ(*aliases_of["shared 000.txt"].begin(), "SHARED~1.TXT");
    EXPECT_EQ(listing().size(), 81u);

    // Many names at once, then one more: the record is written whole again
    // and then added to, and every entry keeps its alias throughout.
    for (int k = 0; k < 4200; ++k) {
        tree.file("work/d/more " + std::to_string(k) + ".txt");
    }
    for (const char* added : {"", "shared 999.txt"}) {
        if (*added != '\0') {
            tree.file(std::string("work/d/") + added);
        }
        EXPECT_EQ(listing().size(), 4281u + (*added != '\0'));
        setenv("DOS_MOUNTS", ("C:\\=" + tree.str()).c_str(), 1);
        auto d = host::dos_directory::read(dir);
        unsetenv("DOS_MOUNTS");
        ASSERT_TRUE(d);
        std::size_t checked = 0;
        for (std::size_t e = 0; e < d->size(); ++e) {
            auto entry = d->at(e);
            auto before = aliases_of.find(entry.host_name());
            if (before != aliases_of.end()) {
                EXPECT_EQ(entry.dos_name(), *before->second.begin()) << entry.host_name();
                ++checked;
            }
        }
        EXPECT_EQ(checked, 81u);
    }
}

} // namespace
} // namespace tovik::test
