// Reading a host directory's entries: the one loop that takes them from the
// kernel, in the directory's own order.
#pragma once

#include <functional>
#include <string_view>

namespace tovik::host {

// Calls take(name, d_type) for each entry of the directory open at fd ("."
// and ".." included), in the order a sequential read from its start gives
// them; fd's position is left anywhere. A large directory on tmpfs is read
// by a few threads at once, each from its own part of it; whatever they
// cannot show to be the sequential read's order is read sequentially. take
// is called on the calling thread only. False when a read failed (errno
// says why); the entries before the failure have been taken.
bool scan_directory(int fd, const std::function<void(std::string_view, unsigned char)>& take);

// Lets scan_directory read in parts with threads. Off unless a program turns
// it on: the browser stays one thread; the interpreter, which lists whole
// directories, turns it on.
void allow_reading_in_parts(bool allowed);
// Whether it is on: a program that allows it allows other work beside its
// main thread too (the writing of a directory's index).
bool reading_in_parts_allowed();

} // namespace tovik::host
