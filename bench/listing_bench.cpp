// How the browser's work grows with the size of a directory: reading the
// listing, stepping back over it, a search to its bottom, and the
// interpreter's DIR that writes it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

#include "commands/commands.h"
#include "console/console.h"
#include "console/console_testing.h"
#include "host/listing_file.h"
#include "listing/listing.h"
#include "state/browser_state.h"

namespace {

namespace fs = std::filesystem;

// A scratch C:\ with a listing of `count` names in C:\Swap\Tovik.Tmp.
const fs::path& scratch_root() {
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "tovik-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        fs::create_directories(fs::path(pattern) / "swap");
        setenv("DOS_MOUNTS", ("C:\\=" + pattern).c_str(), 1);
        return fs::path(pattern);
    }();
    return root;
}

void write_listing(std::int64_t count) {
    std::ofstream out(scratch_root() / "swap" / "tovik.tmp", std::ios::binary | std::ios::trunc);
    for (std::int64_t k = 0; k < count; ++k) {
        out << "name" << k << ".txt\r\n";
    }
}

void BM_ReadListing(benchmark::State& run) {
    write_listing(run.range(0));
    tovik::host::sequential_file file;
    file.open("C:\\Swap\\Tovik.Tmp");
    tovik::fixed_text line;
    for (auto _ : run) {
        file.rewind();
        while (file.read_line(line.chars) == tovik::host::read_status::ok) {
        }
    }
    run.SetItemsProcessed(run.iterations() * run.range(0));
}
BENCHMARK(BM_ReadListing)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// One step back from the end of the listing: its cost must not depend on
// the listing's size.
void BM_StepBackAtTheEnd(benchmark::State& run) {
    write_listing(run.range(0));
    tovik::host::sequential_file file;
    file.open("C:\\Swap\\Tovik.Tmp");
    tovik::fixed_text line;
    while (file.read_line(line.chars) == tovik::host::read_status::ok) {
    }
    for (auto _ : run) {
        file.step_back();
        file.read_line(line.chars);
    }
}
BENCHMARK(BM_StepBackAtTheEnd)->Arg(1000)->Arg(1000000);

// A search typed as `command`: every window read silently until the
// match, or to the end of the listing, which is then put back.
void search(benchmark::State& run, std::string_view command) {
    write_listing(run.range(0));
    int null_fd = open("/dev/null", O_RDWR);
    tovik::console_start_on(null_fd, null_fd, null_fd, false);
    tovik::state.listing_file.open("C:\\Swap\\Tovik.Tmp");
    for (auto _ : run) {
        tovik::state.command_line.assign(command);
        tovik::state.command_length = tovik::significant_length(tovik::state.command_line);
        tovik::search_or_bottom();
        tovik::load_page();
        tovik::state.search_mode = false;
    }
    tovik::state.listing_file.close();
    close(null_fd);
    run.SetItemsProcessed(run.iterations() * run.range(0));
}

// "/b" without a pattern.
void BM_SearchToTheBottom(benchmark::State& run) {
    search(run, "/b");
}
BENCHMARK(BM_SearchToTheBottom)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

// A pattern that no name starts with: every name is compared.
void BM_FailingSearch(benchmark::State& run) {
    search(run, "/bnamex");
}
BENCHMARK(BM_FailingSearch)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The listing command on a directory of `count` files, run by command.com.
void BM_InterpreterListing(benchmark::State& run) {
    const fs::path dir = scratch_root() / ("dir" + std::to_string(run.range(0)));
    if (!fs::exists(dir)) {
        fs::create_directories(dir);
        for (std::int64_t k = 0; k < run.range(0); ++k) {
            std::ofstream(dir / ("file" + std::to_string(k) + ".txt"));
        }
    }
    const std::string line = "Dir/L/B/OGN c:\\" + dir.filename().string() + " >C:\\Swap\\Tovik.Tmp";
    for (auto _ : run) {
        pid_t pid = fork();
        if (pid == 0) {
            execl(COMMAND_COM_BINARY, COMMAND_COM_BINARY, "/c", line.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    run.SetItemsProcessed(run.iterations() * run.range(0));
}
BENCHMARK(BM_InterpreterListing)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
