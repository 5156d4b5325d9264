// Owners of what the system hands out, so that moving or dropping one frees
// it once: a block from malloc, a file descriptor.
#pragma once

#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <utility>

namespace tovik::host {

struct free_block {
    void operator()(void* block) const noexcept { std::free(block); }
};
// A block from malloc or realloc.
using malloc_block = std::unique_ptr<void, free_block>;

// A file descriptor, closed when its owner goes; -1 when there is none.
class unique_fd {
  public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    unique_fd& operator=(unique_fd&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd() { reset(); }

    int get() const { return fd_; }
    // Closes the descriptor held, and holds fd instead.
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

} // namespace tovik::host
