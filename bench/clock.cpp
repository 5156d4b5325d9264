// The benchmark script's stopwatch.
//
//   tovik_clock run [-r TIMES] [-i FILE] [-o FILE] [-C DIR] -- PROGRAM ARG...
//       Runs the program (its input from FILE, or nothing; its output into
//       FILE, or thrown away; in DIR when given) and prints "seconds S" and
//       "memory KIB", its wall time and peak resident size; run TIMES times
//       over, the mean of the times and the largest size.
//
//   tovik_clock floor -o FILE -- DIR
//       The least a sorted listing can cost: reads the names of DIR with as
//       many threads as the interpreter's DIR reads a directory with (on
//       tmpfs, from 20,000 entries on, one a processor up to six), sorts
//       them by their bytes and writes each on a line of FILE, and prints
//       "seconds S" and "threads N". It fails when the parts read do not
//       add up to the directory's entries.
//
//   tovik_clock pty [-C DIR] [-t SECONDS] STEP... -- PROGRAM ARG...
//       Runs the program in an 80x24 pseudo-terminal (in DIR, with PWD
//       saying so) and carries out the steps in order. The clock is marked when the program starts
//       and at each -s.
//         -w TEXT  wait until TEXT has arrived since the last mark; prints
//                  "seconds S", the time from the mark to its arrival, and
//                  "cpu S", the processor time the program itself used in
//                  it (from /proc, so what it starts is not counted)
//         -s KEYS  marks the clock and types KEYS (\r, \n, \e and \\ are
//                  understood)
//         -m       prints "memory KIB", the program's own peak resident size
//         -p SECS  lets the machine settle: reads what the program writes for
//                  that long, timing nothing
//       After the last step the program is given a second to end, then
//       killed with everything it started.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/magic.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using wall = std::chrono::steady_clock;

[[noreturn]] void usage() {
    std::fputs(
        "usage: tovik_clock run [-r TIMES] [-i FILE] [-o FILE] [-C DIR] -- PROGRAM ARG...\n"
        "       tovik_clock floor -o FILE -- DIR\n"
        "       tovik_clock pty [-C DIR] [-t SECONDS] [-w TEXT | -s KEYS | -m | -p SECS]... -- "
        "PROGRAM ARG...\n",
        stderr);
    std::exit(2);
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "tovik_clock: %s\n", what.c_str());
    std::exit(1);
}

double seconds_since(wall::time_point mark) {
    return std::chrono::duration<double>(wall::now() - mark).count();
}

std::vector<char*> command_of(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (auto& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// Enters directory, and says so in PWD, which some programs believe before
// their own current directory.
bool enter(const std::string& directory) {
    return directory.empty() ||
           (chdir(directory.c_str()) == 0 && setenv("PWD", directory.c_str(), 1) == 0);
}

// One run: its wall time, and its peak resident size in "memory".
double run_once(const std::string& input, const std::string& output, const std::string& directory,
                std::vector<std::string>& program, long& memory) {
    auto argv = command_of(program);
    const auto start = wall::now();
    pid_t pid = fork();
    if (pid < 0) {
        fail("fork failed");
    }
    if (pid == 0) {
        int fd = output.empty() ? open("/dev/null", O_WRONLY)
                                : open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        if (fd < 0 || in < 0 || dup2(fd, 1) < 0 || dup2(in, 0) < 0 || !enter(directory)) {
            _exit(126);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            fail("wait failed");
        }
    }
    const double taken = seconds_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127) {
        fail("the program did not run: " + program[0]);
    }
    memory = usage.ru_maxrss;
    return taken;
}

int run_plain(int times, const std::string& input, const std::string& output,
              const std::string& directory, std::vector<std::string> program) {
    double total = 0;
    long most = 0;
    for (int k = 0; k < times; ++k) {
        long memory = 0;
        total += run_once(input, output, directory, program, memory);
        most = std::max(most, memory);
    }
    std::printf("seconds %.6f\nmemory %ld\n", total / times, most);
    return 0;
}

std::string keys_of(const std::string& text) {
    std::string keys;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '\\' || k + 1 == text.size()) {
            keys += text[k];
            continue;
        }
        switch (text[++k]) {
        case 'r':
            keys += '\r';
            break;
        case 'n':
            keys += '\n';
            break;
        case 'e':
            keys += '\x1b';
            break;
        default:
            keys += text[k];
            break;
        }
    }
    return keys;
}

// The peak resident size of the process itself, not of what it started.
long peak_memory_of(pid_t pid) {
    if (pid <= 0) {
        return -1;
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

// The processor time the process itself has used, in seconds; -1 when
// the system does not say.
double cpu_seconds_of(pid_t pid) {
    if (pid <= 0) {
        return -1;
    }
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long nanoseconds = 0;
    if (!(schedstat >> nanoseconds)) {
        return -1;
    }
    return static_cast<double>(nanoseconds) / 1e9;
}

struct step {
    char kind; // 'w', 's', 'm' or 'p'
    std::string text;
};

class pty_session {
  public:
    pty_session(const std::string& directory, std::vector<std::string> program) {
        auto argv = command_of(program);
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 80;
        start_ = wall::now();
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ < 0) {
            fail("forkpty failed");
        }
        if (pid_ == 0) {
            if (!enter(directory)) {
                _exit(126);
            }
            execvp(argv[0], argv.data());
            _exit(127);
        }
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        mark_ = start_;
        cpu_mark_ = 0;
    }

    // Ends the program and what it started (its own session and group),
    // unless it has already ended and been reaped.
    ~pty_session() {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
    }

    // Waits for text in what arrived since the last mark.
    bool wait_for(const std::string& text, double timeout) {
        while (true) {
            auto found = seen_.find(text, searched_);
            if (found != std::string::npos) {
                // What follows the text belongs to the next wait.
                seen_.erase(0, found + text.size());
                searched_ = 0;
                return true;
            }
            searched_ = seen_.size() >= text.size() ? seen_.size() - text.size() + 1 : 0;
            const double left = timeout - seconds_since(mark_);
            if (left <= 0 || !pump(left)) {
                return false;
            }
        }
    }

    double since_mark() const { return seconds_since(mark_); }
    // The program's processor time since the last typing; -1 when unknown.
    double cpu_since_mark() const {
        double now = cpu_seconds_of(pid_);
        return now < 0 || cpu_mark_ < 0 ? -1 : now - cpu_mark_;
    }

    void send(const std::string& keys) {
        cpu_mark_ = cpu_seconds_of(pid_);
        mark_ = wall::now();
        seen_.clear();
        searched_ = 0;
        std::size_t done = 0;
        while (done < keys.size()) {
            ssize_t n = write(master_, keys.data() + done, keys.size() - done);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                fail("cannot type to the program");
            }
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else {
                pump(0.01); // the program must read its output away first
            }
        }
    }

    pid_t pid() const { return pid_; }

    // Reads what the program writes for a while, keeping it for the next
    // wait.
    void pause(double seconds) {
        const auto start = wall::now();
        while (seconds_since(start) < seconds) {
            if (!pump(seconds - seconds_since(start))) {
                return;
            }
        }
    }

    // Lets the program end by itself for a while.
    void let_end(double timeout) {
        const auto start = wall::now();
        if (pid_ <= 0) {
            return;
        }
        while (seconds_since(start) < timeout) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            pump(0.02);
        }
    }

  private:
    // Reads what the program wrote; false once it can write no more.
    bool pump(double timeout) {
        pollfd fd{master_, POLLIN, 0};
        int ready = poll(&fd, 1, static_cast<int>(timeout * 1000) + 1);
        if (ready < 0) {
            return errno == EINTR;
        }
        if (ready == 0) {
            return true;
        }
        char block[65536];
        ssize_t n = read(master_, block, sizeof block);
        if (n > 0) {
            seen_.append(block, static_cast<std::size_t>(n));
            return true;
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }

    int master_ = -1;
    pid_t pid_ = -1;
    wall::time_point start_;
    wall::time_point mark_;
    double cpu_mark_ = -1;
    std::string seen_;
    std::size_t searched_ = 0;
};

int run_pty(const std::string& directory, double timeout, const std::vector<step>& steps,
            std::vector<std::string> program) {
    pty_session session(directory, std::move(program));
    for (const auto& s : steps) {
        switch (s.kind) {
        case 'w':
            if (!session.wait_for(s.text, timeout)) {
                std::printf("timeout %.6f\n", session.since_mark());
                return 1;
            }
            std::printf("seconds %.6f\n", session.since_mark());
            if (double cpu = session.cpu_since_mark(); cpu >= 0) {
                std::printf("cpu %.6f\n", cpu);
            }
            break;
        case 's':
            session.send(keys_of(s.text));
            break;
        case 'p':
            session.pause(std::strtod(s.text.c_str(), nullptr));
            break;
        case 'm':
            std::printf("memory %ld\n", peak_memory_of(session.pid()));
            break;
        }
        std::fflush(stdout);
    }
    session.let_end(1.0);
    return 0;
}

} // namespace

// ---- The floor of a listing ----

namespace {

// The names one reader took, packed end to end, with views into them.
struct read_names {
    std::string bytes;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> at; // offset, length
    std::string_view view(const std::pair<std::uint32_t, std::uint32_t>& a) const {
        return std::string_view(bytes).substr(a.first, a.second);
    }
    void take(const char* name) {
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            return;
        }
        std::size_t length = std::strlen(name);
        at.emplace_back(static_cast<std::uint32_t>(bytes.size()),
                        static_cast<std::uint32_t>(length));
        bytes.append(name, length);
    }
};

// Reads the entries whose positions lie in (floor, start] of a directory
// that tmpfs lists by falling positions, each entry's d_off being the
// position of the next; position 0 starts with "." and "..".
void read_positions(int dir_fd, off_t start, off_t floor, bool last, read_names& into) {
    int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || lseek(fd, start, SEEK_SET) != start) {
        fail("cannot read the directory in parts");
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t got = getdents64(fd, buffer.data(), buffer.size());
        if (got <= 0) {
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
            into.take(entry->d_name);
            at += entry->d_reclen;
            if (!last && entry->d_off <= floor && entry->d_off > 1) {
                close(fd);
                return;
            }
        }
    }
    close(fd);
}

// The number of threads the interpreter's DIR reads the directory with.
unsigned parts_for(int fd) {
    struct statfs fs {};
    struct stat info {};
    if (fstatfs(fd, &fs) != 0 || fs.f_type != TMPFS_MAGIC || fstat(fd, &info) != 0 ||
        info.st_size / 20 < 20000) {
        return 1;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    unsigned processors =
        sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set)) : 1;
    return std::clamp<unsigned>(processors, 1, 6);
}

// The position of the second entry (".."'s d_off, the highest position),
// or 0 when the directory does not list as tmpfs does.
off_t top_position(int dir_fd) {
    char probe[1024];
    ssize_t got = getdents64(dir_fd, probe, sizeof probe);
    lseek(dir_fd, 0, SEEK_SET);
    int seen = 0;
    for (ssize_t at = 0; at < got; ++seen) {
        const auto* entry = reinterpret_cast<const dirent64*>(probe + at);
        if (seen == 1) {
            return std::strcmp(entry->d_name, "..") == 0 ? entry->d_off : 0;
        }
        at += entry->d_reclen;
    }
    return 0;
}

std::size_t count_entries(const std::string& directory) {
    DIR* dir = opendir(directory.c_str());
    std::size_t count = 0;
    while (const dirent* entry = readdir(dir)) {
        count += std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0;
    }
    closedir(dir);
    return count;
}

} // namespace

// Reads the names of a directory in as many parts as DIR would, sorts each
// part by the names' bytes in its own thread, merges the parts and writes
// each name on a line of output, with the least work: the names in blocks,
// sorts of views into them, one pass of writes through a large buffer.
int read_and_write(const std::string& directory, const std::string& output) {
    const auto start = wall::now();
    int dir_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (dir_fd < 0 || fd < 0) {
        fail("cannot read " + directory + " or write " + output);
    }
    unsigned count = parts_for(dir_fd);
    const off_t top = count > 1 ? top_position(dir_fd) : 0;
    if (top < 20000) {
        count = 1;
    }
    std::vector<read_names> parts(count);
    auto sort_part = [](read_names& names) {
        std::sort(names.at.begin(), names.at.end(),
                  [&](const auto& a, const auto& b) { return names.view(a) < names.view(b); });
    };
    {
        std::vector<std::thread> readers;
        for (unsigned k = 0; k < count; ++k) {
            const off_t from = k == 0 ? 0 : top - static_cast<off_t>(k) * (top - 2) / count;
            const off_t to = top - static_cast<off_t>(k + 1) * (top - 2) / count;
            readers.emplace_back([&, k, from, to] {
                read_positions(dir_fd, from, to, k + 1 == count, parts[k]);
                sort_part(parts[k]);
            });
        }
        for (auto& reader : readers) {
            reader.join();
        }
    }
    close(dir_fd);
    // One merge of the sorted parts.
    using cursor = std::pair<std::size_t, unsigned>; // index in its part, part
    auto later = [&](const cursor& a, const cursor& b) {
        return parts[b.second].view(parts[b.second].at[b.first]) <
               parts[a.second].view(parts[a.second].at[a.first]);
    };
    std::vector<cursor> heap;
    std::size_t total = 0;
    for (unsigned k = 0; k < count; ++k) {
        total += parts[k].at.size();
        if (!parts[k].at.empty()) {
            heap.emplace_back(0, k);
        }
    }
    std::make_heap(heap.begin(), heap.end(), later);
    std::vector<char> buffer(1 << 16);
    std::size_t used = 0;
    auto flush = [&] {
        if (used > 0 && write(fd, buffer.data(), used) != static_cast<ssize_t>(used)) {
            fail("cannot write " + output);
        }
        used = 0;
    };
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), later);
        cursor& next = heap.back();
        const std::string_view name = parts[next.second].view(parts[next.second].at[next.first]);
        if (used + name.size() + 2 > buffer.size()) {
            flush();
        }
        std::memcpy(buffer.data() + used, name.data(), name.size());
        used += name.size();
        buffer[used++] = '\r';
        buffer[used++] = '\n';
        if (++next.first < parts[next.second].at.size()) {
            std::push_heap(heap.begin(), heap.end(), later);
        } else {
            heap.pop_back();
        }
    }
    flush();
    close(fd);
    const double taken = seconds_since(start);
    if (total != count_entries(directory)) {
        fail("the parts read do not add up to the directory's entries");
    }
    std::printf("seconds %.6f\nthreads %u\n", taken, count);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        usage();
    }
    const std::string mode = argv[1];
    std::string input;
    std::string output;
    std::string directory;
    double timeout = 600;
    int times = 1;
    std::vector<step> steps;
    int k = 2;
    for (; k < argc && std::strcmp(argv[k], "--") != 0; ++k) {
        const std::string option = argv[k];
        if (option == "-m") {
            steps.push_back({'m', {}});
            continue;
        }
        if (k + 1 >= argc) {
            usage();
        }
        const std::string value = argv[++k];
        if (option == "-o" && (mode == "run" || mode == "floor")) {
            output = value;
        } else if (option == "-i" && mode == "run") {
            input = value;
        } else if (option == "-r" && mode == "run") {
            times = std::max(1, std::atoi(value.c_str()));
        } else if (option == "-C") {
            directory = value;
        } else if (option == "-t") {
            timeout = std::strtod(value.c_str(), nullptr);
        } else if (option == "-w" || option == "-s" || option == "-p") {
            steps.push_back({option[1], value});
        } else {
            usage();
        }
    }
    if (k + 1 >= argc) {
        usage();
    }
    std::vector<std::string> program(argv + k + 1, argv + argc);
    if (mode == "run") {
        return run_plain(times, input, output, directory, std::move(program));
    }
    if (mode == "floor" && !output.empty() && program.size() == 1) {
        return read_and_write(program[0], output);
    }
    if (mode == "pty") {
        return run_pty(directory, timeout, steps, std::move(program));
    }
    usage();
}
