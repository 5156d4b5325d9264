#include "host/listing_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/dos_drives.h"

namespace tovik::host {

namespace {

constexpr std::int64_t buffer_size = 64 * 1024;
constexpr int at_end = -1;
constexpr int failed = -2;

} // namespace

sequential_file::~sequential_file() {
    close();
}

bool sequential_file::open(std::string_view dos_path) {
    close();
    auto host_path = dos_to_host(dos_path);
    if (!host_path) {
        return false;
    }
    int fd = ::open(host_path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    host_path_ = *host_path;
    position_ = 0;
    size_ = info.st_size;
    buffer_.resize(static_cast<std::size_t>(buffer_size));
    buffer_start_ = 0;
    buffer_fill_ = 0;
    return true;
}

// Loads the block of the file that holds offset; with `backward` the block
// ends at offset, so that a backward scan reads each byte once.
bool sequential_file::fill_at(std::int64_t offset, bool backward) {
    std::int64_t start = backward ? std::max<std::int64_t>(0, offset + 1 - buffer_size) : offset;
    std::int64_t filled = 0;
    while (filled < buffer_size) {
        ssize_t n = pread(fd_, buffer_.data() + filled,
                          static_cast<std::size_t>(buffer_size - filled), start + filled);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            buffer_fill_ = 0;
            return false;
        }
        if (n == 0) {
            break;
        }
        filled += n;
    }
    buffer_start_ = start;
    buffer_fill_ = filled;
    return true;
}

int sequential_file::byte_at(std::int64_t offset, bool backward) {
    if (offset < buffer_start_ || offset >= buffer_start_ + buffer_fill_) {
        if (!fill_at(offset, backward)) {
            return failed;
        }
        if (offset < buffer_start_ || offset >= buffer_start_ + buffer_fill_) {
            return at_end;
        }
    }
    return static_cast<unsigned char>(buffer_[static_cast<std::size_t>(offset - buffer_start_)]);
}

read_status sequential_file::read_line(fixed_text& line) {
    if (fd_ < 0) {
        return read_status::error;
    }
    int first = byte_at(position_, false);
    if (first == failed) {
        return read_status::error;
    }
    if (first == at_end) {
        return read_status::end_of_file;
    }
    // Keep one byte more than a text holds, so that the CR of a CR LF
    // just past 255 characters is dropped along with the rest.
    std::string kept;
    kept.reserve(text_size + 1);
    std::int64_t offset = position_;
    std::int64_t length = 0;
    bool ended = false;
    while (!ended) {
        int c = byte_at(offset, false); // loads the block that holds offset
        if (c == failed) {
            return read_status::error;
        }
        if (c == at_end) {
            break;
        }
        const char* here = buffer_.data() + (offset - buffer_start_);
        const auto available = static_cast<std::size_t>(buffer_start_ + buffer_fill_ - offset);
        const void* lf = std::memchr(here, '\n', available);
        const auto part =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - here) : available;
        const auto room = text_size + 1 - kept.size();
        kept.append(here, std::min(part, room));
        length += static_cast<std::int64_t>(part);
        offset += static_cast<std::int64_t>(part);
        if (lf != nullptr) {
            ended = true;
            ++offset;
        }
    }
    if (ended && length > 0 && static_cast<std::int64_t>(kept.size()) == length &&
        kept.back() == '\r') {
        kept.pop_back();
    }
    if (kept.size() > text_size) {
        kept.resize(text_size);
    }
    position_ = offset;
    line.assign(kept);
    return read_status::ok;
}

bool sequential_file::step_back() {
    if (fd_ < 0) {
        return false;
    }
    if (position_ == 0) {
        return true;
    }
    // The line read last ends just before position_, with or without its LF.
    std::int64_t scan = position_ - 1;
    int last = byte_at(scan, true);
    if (last == failed) {
        return false;
    }
    if (last == '\n') {
        --scan;
    }
    while (scan >= 0) {
        int c = byte_at(scan, true);
        if (c == failed) {
            return false;
        }
        if (c == '\n') {
            break;
        }
        --scan;
    }
    position_ = scan + 1;
    return true;
}

bool sequential_file::rewind() {
    if (fd_ < 0) {
        return false;
    }
    position_ = 0;
    return true;
}

bool sequential_file::close_with_deletion() {
    if (fd_ < 0) {
        return false;
    }
    // A file without write permission is read-only, and DOS refuses to
    // delete a read-only file.
    struct stat info {};
    bool deletable = lstat(host_path_.c_str(), &info) == 0 && (info.st_mode & S_IWUSR) != 0;
    ::close(fd_);
    fd_ = -1;
    if (!deletable) {
        return false;
    }
    return unlink(host_path_.c_str()) == 0;
}

void sequential_file::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace tovik::host
