// Reading a host directory's entries. Most of the time of listing a large
// directory is the kernel's: on tmpfs about a fifth of a microsecond for each
// entry, whatever the size of the read. A large tmpfs directory is therefore
// read in parts, one thread each, and taken in the sequential order; each
// part's seam with the next is checked, and wherever it does not hold the
// rest is read sequentially.
#include "host/directory_scan.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tovik::host {

namespace {

constexpr std::size_t read_size = 64 * 1024;

using taker = std::function<void(std::string_view, unsigned char)>;

// Reads fd from where it stands to its end.
bool read_sequentially(int fd, const taker& take) {
    std::vector<char> buffer(read_size);
    for (;;) {
        ssize_t got = getdents64(fd, buffer.data(), buffer.size());
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* d = reinterpret_cast<const dirent64*>(buffer.data() + at);
            take(d->d_name, d->d_type);
            at += d->d_reclen;
        }
    }
}

// ---- Reading in parts ----
//
// tmpfs gives a directory's entries from the newest to the oldest, each
// with the position of the next (d_off, falling), and a read from position p
// starts at the entry whose own position is the highest at most p. The
// positions from the first entry's down to the lowest are cut into parts;
// each thread reads its part from the part's top and stops at the first
// entry whose position lies in the next part, which must be the entry the
// next thread began with.

// Below this many entries a sequential read costs less than the threads.
constexpr off_t parallel_entries = 20000;
// tmpfs counts this many bytes of a directory's size for each entry.
constexpr off_t tmpfs_entry_bytes = 20;
constexpr unsigned most_parts = 6;

// One read's entries packed (type, length, name), in a mapping of its own
// that goes back to the system when they have been taken. The threads
// allocate nothing from the heap: what they left there would stay in the
// process beside the names kept.
struct packed_block {
    packed_block* next;
    std::size_t size;
    char* data() { return reinterpret_cast<char*>(this + 1); }
};
constexpr std::size_t block_bytes = sizeof(packed_block) + read_size;

packed_block* new_block() {
    void* at =
        mmap(nullptr, block_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) {
        return nullptr;
    }
    return new (at) packed_block{nullptr, 0};
}

void free_block(packed_block* b) {
    munmap(b, block_bytes);
}

struct named_entry {
    char name[256];
    std::size_t length;
    std::uint64_t inode;

    named_entry(const dirent64& d) : length(std::strlen(d.d_name)), inode(d.d_ino) {
        std::memcpy(name, d.d_name, length);
    }
    bool operator==(const named_entry& other) const {
        return length == other.length && inode == other.inode &&
               std::memcmp(name, other.name, length) == 0;
    }
};

struct part {
    off_t start = 0;    // where its read starts
    off_t floor = 0;    // an entry at a position at most this is the next part's
    bool last = false;  // the part reads to the directory's end
    bool first = false; // the part reads "." and ".." first

    // Shared with the main thread, under the lock.
    packed_block* first_block = nullptr; // the blocks read and not yet taken
    packed_block* last_block = nullptr;
    bool finished = false;
    bool complete = false; // read to its stop or the directory's end
    bool at_end = false;   // met the directory's end
    std::optional<named_entry> first_entry;
    std::optional<named_entry> stop_entry;
    off_t resume_at = 0; // the position after its last entry taken
};

// The processors this process may run on.
unsigned processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set)) : 1;
}

class parted_read {
  public:
    parted_read(int fd, const taker& take) : fd_(fd), take_(take) {}
    ~parted_read() {
        stop_workers();
        for (part& p : parts_) {
            while (packed_block* b = p.first_block) {
                p.first_block = b->next;
                free_block(b);
            }
        }
    }
    parted_read(const parted_read&) = delete;
    parted_read& operator=(const parted_read&) = delete;

    // False when the directory is not one to read in parts; nothing has
    // been taken then.
    bool plan() {
        struct statfs fs {};
        struct stat info {};
        if (fstatfs(fd_, &fs) != 0 || fs.f_type != TMPFS_MAGIC || fstat(fd_, &info) != 0 ||
            info.st_size / tmpfs_entry_bytes < parallel_entries) {
            return false;
        }
        // The first entries show the order: ".", "..", then falling positions.
        char probe[1024];
        if (lseek(fd_, 0, SEEK_SET) != 0) {
            return false;
        }
        ssize_t got = getdents64(fd_, probe, sizeof probe);
        std::vector<const dirent64*> seen;
        for (ssize_t at = 0; at < got && seen.size() < 3;) {
            seen.push_back(reinterpret_cast<const dirent64*>(probe + at));
            at += seen.back()->d_reclen;
        }
        if (seen.size() < 3 || std::strcmp(seen[0]->d_name, ".") != 0 ||
            std::strcmp(seen[1]->d_name, "..") != 0 || seen[0]->d_off != 1 ||
            seen[2]->d_off >= seen[1]->d_off || seen[1]->d_off < parallel_entries) {
            return false;
        }
        off_t top = seen[1]->d_off;
        unsigned count = std::clamp<unsigned>(processors(), 1, most_parts);
        if (count < 2) {
            return false;
        }
        parts_.resize(count);
        for (unsigned k = 0; k < count; ++k) {
            parts_[k].start = k == 0 ? 0 : top - static_cast<off_t>(k) * (top - 2) / count;
            parts_[k].floor = top - static_cast<off_t>(k + 1) * (top - 2) / count;
            parts_[k].first = k == 0;
            parts_[k].last = k + 1 == count;
        }
        return true;
    }

    bool run() {
        // The threads take no signals: Ctrl-C is the main thread's.
        sigset_t all;
        sigset_t before;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before);
        for (part& p : parts_) {
            if (!start_worker(p)) {
                // The parts without a thread are read sequentially, from
                // the last seam that holds.
                std::lock_guard<std::mutex> hold(lock_);
                p.finished = true;
            }
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        for (std::size_t k = 0; k < parts_.size(); ++k) {
            part& p = parts_[k];
            if (k > 0) {
                part& before_it = parts_[k - 1];
                if (before_it.at_end) {
                    return true;
                }
                std::unique_lock<std::mutex> hold(lock_);
                changed_.wait(hold, [&p] { return p.finished || p.first_entry.has_value(); });
                bool seam_holds = before_it.stop_entry.has_value() && p.first_entry.has_value() &&
                                  *before_it.stop_entry == *p.first_entry;
                hold.unlock();
                if (!seam_holds) {
                    return read_rest(before_it.resume_at);
                }
            }
            if (!take_part(p)) {
                return read_rest(p.resume_at);
            }
        }
        return true;
    }

  private:
    // Reads one part in a thread of its own, through a file description of
    // its own.
    void read_part(part& p) {
        int fd = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The kernel's buffer is a block too.
        packed_block* buffer = new_block();
        packed_block* block = new_block();
        bool complete = false;
        bool at_end = false;
        std::optional<named_entry> first_entry;
        std::optional<named_entry> stop_entry;
        // Positions: of the entry read last (the next one's own), and of the
        // one before it.
        off_t next_at = p.start;
        off_t own_before = p.start + 1;
        std::size_t taken = 0;
        auto publish = [&](bool done) {
            std::lock_guard<std::mutex> hold(lock_);
            if (block != nullptr && block->size > 0) {
                (p.last_block != nullptr ? p.last_block->next : p.first_block) = block;
                p.last_block = block;
                block = new_block();
            }
            if (first_entry && !p.first_entry) {
                p.first_entry = first_entry;
            }
            p.resume_at = next_at;
            if (done) {
                p.finished = true;
                p.complete = complete;
                p.at_end = at_end;
                p.stop_entry = stop_entry;
            }
            changed_.notify_all();
        };
        if (fd < 0 || buffer == nullptr || block == nullptr ||
            lseek(fd, p.start, SEEK_SET) != p.start) {
            if (fd >= 0) {
                close(fd);
            }
            publish(true);
            for (packed_block* b : {buffer, block}) {
                if (b != nullptr) {
                    free_block(b);
                }
            }
            return;
        }
        // "." and ".." stand at positions 0 and 1, before the falling ones.
        std::size_t unchecked = p.first ? 3 : 1;
        bool going = true;
        while (going && !cancelled_.load(std::memory_order_relaxed)) {
            ssize_t got = getdents64(fd, buffer->data(), read_size);
            if (got <= 0) {
                complete = at_end = got == 0;
                break;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* d = reinterpret_cast<const dirent64*>(buffer->data() + at);
                at += d->d_reclen;
                std::size_t length = std::strlen(d->d_name);
                if (taken >= unchecked) {
                    off_t own = next_at;
                    if (own >= own_before) {
                        // Not the order this read relies on.
                        going = false;
                        break;
                    }
                    if (!p.last && own <= p.floor) {
                        stop_entry.emplace(*d);
                        complete = true;
                        going = false;
                        break;
                    }
                    own_before = own;
                } else if (taken + 1 == unchecked) {
                    own_before = p.first ? next_at : p.start + 1;
                }
                if (taken == 0) {
                    first_entry.emplace(*d);
                }
                // The packed form is shorter than the kernel's: one read's
                // entries always fit.
                char* to = block->data() + block->size;
                to[0] = static_cast<char>(d->d_type);
                to[1] = static_cast<char>(length);
                std::memcpy(to + 2, d->d_name, length);
                block->size += 2 + length;
                next_at = d->d_off;
                ++taken;
            }
            publish(false);
            if (block == nullptr) {
                break;
            }
        }
        close(fd);
        publish(true);
        free_block(buffer);
        if (block != nullptr) {
            free_block(block);
        }
    }

    // Takes a part's entries as its thread reads them; false when it did not
    // read its part to its end.
    bool take_part(part& p) {
        for (;;) {
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait(hold, [&p] { return p.finished || p.first_block != nullptr; });
            packed_block* block = p.first_block;
            if (block == nullptr) {
                return p.complete;
            }
            p.first_block = block->next;
            if (p.first_block == nullptr) {
                p.last_block = nullptr;
            }
            hold.unlock();
            std::unique_ptr<packed_block, void (*)(packed_block*)> taking(block, free_block);
            const char* data = block->data();
            for (std::size_t at = 0; at + 2 <= block->size;) {
                auto type = static_cast<unsigned char>(data[at]);
                auto length = static_cast<unsigned char>(data[at + 1]);
                take_({data + at + 2, length}, type);
                at += 2 + length;
            }
        }
    }

    bool read_rest(off_t from) {
        stop_workers();
        if (lseek(fd_, from, SEEK_SET) != from) {
            return false;
        }
        return read_sequentially(fd_, take_);
    }

    // A thread on a small stack of its own, unmapped when it has ended,
    // so that nothing of it stays in the process.
    struct worker {
        pthread_t thread{};
        void* stack = nullptr;
        parted_read* read = nullptr;
        part* of = nullptr;
    };
    static constexpr std::size_t stack_bytes = 256 * 1024;

    static void* run_worker(void* w) {
        auto* self = static_cast<worker*>(w);
        self->read->read_part(*self->of);
        return nullptr;
    }

    bool start_worker(part& p) {
        worker& w = workers_.emplace_back();
        w.read = this;
        w.of = &p;
        w.stack = mmap(nullptr, stack_bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        pthread_attr_t attributes;
        bool started = w.stack != MAP_FAILED && pthread_attr_init(&attributes) == 0;
        if (started) {
            started = pthread_attr_setstack(&attributes, w.stack, stack_bytes) == 0 &&
                      pthread_create(&w.thread, &attributes, run_worker, &w) == 0;
            pthread_attr_destroy(&attributes);
        }
        if (!started) {
            if (w.stack != MAP_FAILED) {
                munmap(w.stack, stack_bytes);
            }
            workers_.pop_back();
        }
        return started;
    }

    void stop_workers() {
        cancelled_ = true;
        for (worker& w : workers_) {
            pthread_join(w.thread, nullptr);
            munmap(w.stack, stack_bytes);
        }
        workers_.clear();
    }

    int fd_;
    const taker& take_;
    std::deque<part> parts_;     // never moved: the threads hold them
    std::deque<worker> workers_; // never moved: the threads hold them
    std::mutex lock_;
    std::condition_variable changed_;
    std::atomic<bool> cancelled_{false};
};

// Set once at a program's start, before any thread.
bool reading_in_parts = false;

} // namespace

void allow_reading_in_parts(bool allowed) {
    reading_in_parts = allowed;
}

bool reading_in_parts_allowed() {
    return reading_in_parts;
}

bool scan_directory(int fd, const taker& take) {
    if (reading_in_parts) {
        parted_read parted(fd, take);
        if (parted.plan()) {
            return parted.run();
        }
    }
    if (lseek(fd, 0, SEEK_SET) != 0) {
        return false;
    }
    return read_sequentially(fd, take);
}

} // namespace tovik::host
