// How DOS names grow with a directory: reading a directory's names (with
// its aliases and case twins), aliases that share one stem, a lookup of one
// name through the directory's index, and the browser's listing command.
//
// Directories are made once per run under /dev/shm (tmpfs) when there is
// one: one entry in a hundred a directory, one in ten spelt in capitals on
// the host, one in fifty needing an alias.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/name_lookup.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path& bench_root() {
    static const fs::path root = [] {
        fs::path base =
            fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "tovik-names-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        fs::create_directories(fs::path(pattern) / "swap");
        fs::permissions(fs::path(pattern) / "swap", fs::perms::owner_all);
        return fs::path(pattern);
    }();
    // Registered after the path itself, so that it runs while the path is
    // still there.
    static const bool removed_at_exit = [] {
        return std::atexit([] {
                   std::error_code ignored;
                   fs::remove_all(root, ignored);
               }) == 0;
    }();
    (void)removed_at_exit;
    return root;
}

bool touch(const fs::path& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    return fd >= 0 && close(fd) == 0;
}

// A tree that could not be made (tmpfs has a limit on its inodes) is
// removed again, and the benchmark says so.
std::string made_or_removed(const fs::path& dir, bool complete) {
    if (complete) {
        return dir.string();
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return {};
}

// A directory shaped like a real one, made once.
std::string mixed_directory(std::int64_t count) {
    static std::map<std::int64_t, std::string> made;
    if (auto found = made.find(count); found != made.end()) {
        return found->second;
    }
    fs::path dir = bench_root() / ("mixed" + std::to_string(count));
    bool complete = mkdir(dir.c_str(), 0755) == 0;
    char name[64];
    for (std::int64_t k = 0; k < count && complete; ++k) {
        if (k % 100 == 0) {
            std::snprintf(name, sizeof name, "dir_%07lld", static_cast<long long>(k));
            complete = mkdir((dir / name).c_str(), 0755) == 0;
            continue;
        }
        if (k % 10 == 1) {
            std::snprintf(name, sizeof name, "N%07lld.TXT", static_cast<long long>(k));
        } else if (k % 50 == 2) {
            std::snprintf(name, sizeof name, "notes %07lld.txt", static_cast<long long>(k));
        } else {
            std::snprintf(name, sizeof name, "report_%07lld.txt", static_cast<long long>(k));
        }
        complete = touch(dir / name);
    }
    return made[count] = made_or_removed(dir, complete);
}

// Names that all need an alias and share their stem ("file 00001.txt"), or
// as many plain names of the same length.
std::string one_stem_directory(std::int64_t count, bool aliased) {
    static std::map<std::pair<std::int64_t, bool>, std::string> made;
    if (auto found = made.find({count, aliased}); found != made.end()) {
        return found->second;
    }
    fs::path dir = bench_root() / ((aliased ? "stem" : "plain") + std::to_string(count));
    bool complete = mkdir(dir.c_str(), 0755) == 0;
    char name[64];
    for (std::int64_t k = 0; k < count && complete; ++k) {
        std::snprintf(name, sizeof name, aliased ? "file %07lld.txt" : "file_%07lld.txt",
                      static_cast<long long>(k));
        complete = touch(dir / name);
    }
    return made[{count, aliased}] = made_or_removed(dir, complete);
}

// No index: every read is a full one.
void without_index() {
    setenv("DOS_MOUNTS", ("C:\\=" + bench_root().string()).c_str(), 1);
}

void with_index() {
    setenv(
        "DOS_MOUNTS",
        ("C:\\=" + bench_root().string() + ";C:\\SWAP=" + (bench_root() / "swap").string()).c_str(),
        1);
}

// A directory is indexed once its last change lies a moment back.
void wait_until_settled(const std::string& dir) {
    for (;;) {
        struct stat info {};
        timespec now{};
        stat(dir.c_str(), &info);
        clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_sec - info.st_ctim.tv_sec >= 3) {
            return;
        }
        timespec pause{0, 100'000'000};
        nanosleep(&pause, nullptr);
    }
}

void BM_ReadDirectoryNames(benchmark::State& state) {
    std::string dir = mixed_directory(state.range(0));
    if (dir.empty()) {
        state.SkipWithError("cannot make the directory");
        return;
    }
    without_index();
    for (auto _ : state) {
        auto names = tovik::host::dos_directory::read(dir);
        benchmark::DoNotOptimize(names);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadDirectoryNames)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

// Aliases of one stem against plain names: the numbering must not grow
// with the number of names before it.
void BM_NamesOfOneStem(benchmark::State& state) {
    std::string dir = one_stem_directory(state.range(0), state.range(1) != 0);
    if (dir.empty()) {
        state.SkipWithError("cannot make the directory");
        return;
    }
    without_index();
    for (auto _ : state) {
        auto names = tovik::host::dos_directory::read(dir);
        benchmark::DoNotOptimize(names);
    }
    state.SetLabel(state.range(1) != 0 ? "all aliased" : "plain");
}
BENCHMARK(BM_NamesOfOneStem)
    ->Args({8000, 0})
    ->Args({8000, 1})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

// One name found by its DOS name, as "type /" or "CD name" does, spelt in
// capitals on the host or not.
void BM_LookUpOneName(benchmark::State& state) {
    std::string dir = mixed_directory(state.range(0));
    if (dir.empty()) {
        state.SkipWithError("cannot make the directory");
        return;
    }
    wait_until_settled(dir);
    with_index();
    tovik::host::dos_directory::read(dir); // writes the index
    const char* wanted = state.range(1) != 0 ? "n0000011.txt" : "report_0000013.txt";
    for (auto _ : state) {
        auto host = tovik::host::find_host_name(dir, wanted);
        if (!host) {
            state.SkipWithError("name not found");
            break;
        }
        benchmark::DoNotOptimize(host);
    }
    state.SetLabel(state.range(1) != 0 ? "capitals on the host" : "lower case on the host");
}
BENCHMARK(BM_LookUpOneName)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMicrosecond);

// The browser's listing command, as a process of its own.
void BM_BrowserListingCommand(benchmark::State& state) {
    std::string dir = mixed_directory(state.range(0));
    if (dir.empty()) {
        state.SkipWithError("cannot make the directory");
        return;
    }
    with_index();
    std::string line =
        "Dir/L/B/OGN c:\\" + fs::path(dir).filename().string() + " >C:\\Swap\\Tovik.Tmp";
    for (auto _ : state) {
        const char* argv[] = {COMMAND_COM_BINARY, "/c", line.c_str(), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, COMMAND_COM_BINARY, nullptr, nullptr, const_cast<char**>(argv),
                        environ) != 0) {
            state.SkipWithError("cannot start command.com");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BrowserListingCommand)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
