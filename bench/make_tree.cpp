// Makes the directories the benchmark script measures.
//
//   tovik_make_tree KIND COUNT DIR
//
// KIND is one of:
//   mixed  COUNT entries as a user's directory holds them: one in a hundred
//          a directory, names of 10 to 25 characters, one in twenty spelt
//          with capitals on the host, one in fifty needing a DOS alias (a
//          blank, or a character outside code page 437). Besides them, the
//          names the lookups time: lookup_lower.txt and Lookup_Upper.TXT,
//          lookup_lower_dir and Lookup_Upper_Dir.
//   alias  COUNT files that all need an alias and share a stem
//          ("file 0000001.txt", ...), and for the lookups the file
//          "lookup file.txt" and the directory "lookup dir" (holding
//          "inner file.txt"), which need aliases too.
//   plain  COUNT files of the same length without one ("file_0000001.txt"),
//          and lookup_file.txt and lookup_dir (holding inner_file.txt).
//   alias-dirs, plain-dirs
//          as alias and plain, but one entry in a hundred a directory
//          ("file 0000037", "file_0000037"), whose names need an alias as
//          the files' do.
//   nested COUNT files of 100 bytes in directories of 1,000 (d0000/f000000.txt),
//          for the copies of a whole tree.
//
// The names come from a fixed seed, so every run makes the same tree. DIR
// must not exist yet; empty files cost the file system an inode each.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "tovik_make_tree: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

void make_file(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail(path);
    }
    close(fd);
}

void make_dir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0) {
        fail(path);
    }
}

// A small generator with a fixed seed (splitmix64).
struct random_names {
    std::uint64_t state = 0x746f76696b;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    }
    template <std::size_t N>
    const char* pick(const char* const (&words)[N]) {
        return words[next() % N];
    }
};

const char* const stems[] = {
    "report",  "invoice", "photo",   "backup", "notes", "draft",    "summary",
    "project", "budget",  "meeting", "letter", "scan",  "chapter",  "config",
    "data",    "build",   "archive", "music",  "video", "contract", "holiday",
    "minutes", "schema",  "release", "readme", "setup", "thesis",   "sketch",
};
const char* const extensions[] = {".txt", ".doc", ".pdf", ".jpg", ".c",   ".h",
                                  ".log", ".csv", ".xml", ".png", ".zip", ".md"};
// UTF-8 of characters that code page 437 lacks: the euro sign, l with
// stroke, and a CJK ideograph.
const char* const foreign[] = {"\xe2\x82\xac", "\xc5\x82", "\xe6\x97\xa5"};

std::string upper(std::string name) {
    for (auto& c : name) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return name;
}

void make_mixed(long count, const std::string& dir) {
    random_names random;
    char number[24];
    for (long k = 0; k < count; ++k) {
        std::snprintf(number, sizeof number, "%ld", k);
        const bool directory = k % 100 == 37;
        std::string name = random.pick(stems);
        if (random.next() % 3 == 0) {
            name += std::string("_") + random.pick(stems);
        }
        const bool alias = k % 50 == 11;
        if (alias) {
            name += k % 100 < 50 ? " " : random.pick(foreign);
        } else {
            name += random.next() % 2 ? "_" : "-";
        }
        name += number;
        if (!directory) {
            name += random.pick(extensions);
        }
        if (k % 20 == 3) {
            name = random.next() % 2 ? upper(name) : upper(name.substr(0, 1)) + name.substr(1);
        }
        if (directory) {
            make_dir(dir + "/" + name);
        } else {
            make_file(dir + "/" + name);
        }
    }
    make_file(dir + "/lookup_lower.txt");
    make_file(dir + "/Lookup_Upper.TXT");
    make_dir(dir + "/lookup_lower_dir");
    make_dir(dir + "/Lookup_Upper_Dir");
}

void make_numbered(long count, const std::string& dir, const char* separator, bool with_dirs) {
    char name[64];
    for (long k = 1; k <= count; ++k) {
        if (with_dirs && k % 100 == 37) {
            std::snprintf(name, sizeof name, "/file%s%07ld", separator, k);
            make_dir(dir + name);
            continue;
        }
        std::snprintf(name, sizeof name, "/file%s%07ld.txt", separator, k);
        make_file(dir + name);
    }
    const std::string sep = separator;
    make_file(dir + "/lookup" + sep + "file.txt");
    make_dir(dir + "/lookup" + sep + "dir");
    make_file(dir + "/lookup" + sep + "dir/inner" + sep + "file.txt");
}

void make_nested(long count, const std::string& dir) {
    const std::string content(99, 'x');
    char name[64];
    for (long k = 0; k < count; ++k) {
        if (k % 1000 == 0) {
            std::snprintf(name, sizeof name, "/d%04ld", k / 1000);
            make_dir(dir + name);
        }
        std::snprintf(name, sizeof name, "/d%04ld/f%06ld.txt", k / 1000, k);
        int fd = open((dir + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, (content + "\n").data(), 100) != 100) {
            fail(dir + name);
        }
        close(fd);
    }
}

} // namespace

int main(int argc, char** argv) {
    const char* usage = "usage: tovik_make_tree mixed|alias|plain|alias-dirs|plain-dirs|nested "
                        "COUNT DIR\n";
    if (argc != 4) {
        std::fputs(usage, stderr);
        return 2;
    }
    const std::string kind = argv[1];
    const long count = std::strtol(argv[2], nullptr, 10);
    const std::string dir = argv[3];
    const bool numbered =
        kind == "alias" || kind == "plain" || kind == "alias-dirs" || kind == "plain-dirs";
    if (count < 0 || (kind != "mixed" && kind != "nested" && !numbered)) {
        std::fputs(usage, stderr);
        return 2;
    }
    make_dir(dir);
    if (kind == "mixed") {
        make_mixed(count, dir);
    } else if (kind == "nested") {
        make_nested(count, dir);
    } else {
        make_numbered(count, dir, kind.rfind("alias", 0) == 0 ? " " : "_",
                      kind.find("-dirs") != std::string::npos);
    }
    return 0;
}
