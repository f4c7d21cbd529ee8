#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace quorvel {

// Writes every byte, going on after a signal interrupted the write or only
// part of it went out. Returns 0 or the errno value of the failure.
inline int writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // a regular file never does this; do not loop on it
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// A second descriptor of the same open file (-1 when none can be had), to
// take the file back to a length after the first one's owner has failed.
inline int duplicateDescriptor(int fd) { return fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1; }
inline void truncateDescriptor(int fd, long length) {
  if (fd >= 0 && length >= 0) static_cast<void>(::ftruncate(fd, length));
}
inline void closeDescriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace quorvel
