// Reading a directory's entries: the scanner gives exactly what a sequential
// read gives, in its order, also where a large tmpfs directory is read in
// parts and its positions have holes or moved entries.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <string>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

#include "host/directory_scan.h"
#include "temp_tree.h"

namespace tovik::host {
namespace {

std::vector<std::string> read_with_readdir(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (const dirent* e = readdir(d)) {
        names.emplace_back(e->d_name);
    }
    closedir(d);
    return names;
}

std::vector<std::string> read_with_scanner(const std::string& dir) {
    std::vector<std::string> names;
    allow_reading_in_parts(true);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_TRUE(scan_directory(
        fd, [&names](std::string_view name, unsigned char) { names.emplace_back(name); }));
    close(fd);
    return names;
}

void make_files(const std::filesystem::path& dir, int from, int to) {
    for (int k = from; k < to; ++k) {
        int fd = open((dir / ("file_" + std::to_string(k))).c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
}

TEST(DirectoryScan, ASmallDirectoryAsReaddirGivesIt) {
    test::temp_tree tree;
    make_files(tree.root(), 0, 300);
    tree.dir("sub");
    EXPECT_EQ(read_with_scanner(tree.str()), read_with_readdir(tree.str()));
}

// A directory of tmpfs large enough to be read in parts: in the build's
// temporary directory when that is tmpfs, else in /dev/shm; removed after.
class LargeTmpfsDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        for (std::string base : {std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : ""),
                                 std::string("/dev/shm")}) {
            struct statfs fs {};
            if (!base.empty() && statfs(base.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC) {
                clear_left_behind(base);
                std::string pattern = base + "/tovik-scan-" + std::to_string(getpid()) + "-XXXXXX";
                if (mkdtemp(pattern.data()) != nullptr) {
                    dir_ = pattern;
                    return;
                }
            }
        }
        GTEST_SKIP() << "no tmpfs to read a directory in parts on";
    }
    void TearDown() override {
        if (!dir_.empty()) {
            std::filesystem::remove_all(dir_);
        }
    }
    // A run cut short left its directory: removed here once its process
    // has gone.
    static void clear_left_behind(const std::string& base) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
            std::string name = entry.path().filename().string();
            if (!name.starts_with("tovik-scan-")) {
                continue;
            }
            pid_t owner = std::atoi(name.c_str() + 11);
            if (owner > 0 && kill(owner, 0) != 0 && errno == ESRCH) {
                std::filesystem::remove_all(entry.path(), error);
            }
        }
    }
    std::filesystem::path dir_;
};

TEST_F(LargeTmpfsDirectory, ReadInPartsAsReaddirGivesIt) {
    constexpr int count = 60000;
    make_files(dir_, 0, count);
    struct change {
        const char* what;
        void (*apply)(const std::filesystem::path&);
    };
    // Each change is made on top of the ones before.
    const std::vector<change> changes = {
        {"made in order", [](const std::filesystem::path&) {}},
        {"names renamed: they move to new positions",
         [](const std::filesystem::path& d) {
             for (int k = 0; k < 15000; k += 7) {
                 std::filesystem::rename(d / ("file_" + std::to_string(k)),
                                         d / ("moved_" + std::to_string(k)));
             }
         }},
        {"a run of names removed: a part of the positions left empty",
         [](const std::filesystem::path& d) {
             for (int k = 15000; k < 45000; ++k) {
                 std::filesystem::remove(d / ("file_" + std::to_string(k)));
             }
         }},
        {"names added again", [](const std::filesystem::path& d) { make_files(d, 15000, 40000); }},
    };
    for (const change& c : changes) {
        c.apply(dir_);
        std::vector<std::string> expected = read_with_readdir(dir_.string());
        std::vector<std::string> got = read_with_scanner(dir_.string());
        EXPECT_EQ(got.size(), expected.size()) << c.what;
        EXPECT_TRUE(got == expected) << c.what;
    }
}

} // namespace
} // namespace tovik::host
