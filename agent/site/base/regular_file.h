// Files the agent reads or writes must be ordinary files: a FIFO, a device or a
// directory is refused with a line saying what it is, and is never opened in a way
// that could wait for a peer.
#pragma once

#include <sys/types.h>

#include <string>

namespace site {

// "a directory", "a FIFO", "a character device", ... for a file's st_mode.
std::string file_kind(mode_t mode);

// open(2) with O_NONBLOCK (cleared again once it is known to be a regular file),
// then refuses anything but a regular file. -1 with `reason` ("is a FIFO, not a
// regular file" or the errno text) on failure.
int open_regular(const std::string& path, int flags, mode_t mode, std::string& reason);

} // namespace site
