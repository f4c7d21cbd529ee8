#include "platform/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorvel {

std::FILE* openInputStream(const std::string& name, int& error) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  struct stat info {};
  if (::fstat(fd, &info) == 0 && !S_ISFIFO(info.st_mode)) {
    // Only a FIFO's open would have waited; anything else reads as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    error = errno;
    ::close(fd);
  }
  return file;
}

long readWhenReady(int fd, void* data, std::size_t size, IdleService* service, int& error) {
  for (;;) {
    WaitSet set;
    set.add(fd);
    if (const int e = waitServing(set, service, -1); e != 0) {
      error = e;
      return -1;
    }
    if (!set.readable(0)) continue;
    const ssize_t n = ::read(fd, data, size);
    // A FIFO's descriptor is non-blocking: readiness can be a false alarm.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) error = errno;
    return static_cast<long>(n);
  }
}

InputFile::~InputFile() {
  if (owned_) ::close(fd_);
}

int InputFile::open(const std::string& name) {
  if (name == "-") {
    fd_ = STDIN_FILENO;
    owned_ = false;
    return 0;
  }
  // Not waiting for a FIFO's writer here: read() and waitReadable() wait.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    return EISDIR;
  }
  regular_ = S_ISREG(info.st_mode);
  fifo_ = S_ISFIFO(info.st_mode);
  if (!fifo_) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  fd_ = fd;
  owned_ = true;
  return 0;
}

long InputFile::read(char* data, std::size_t size, int& error) {
  if (fifo_) return readWhenReady(fd_, data, size, nullptr, error);
  const ssize_t n = ::read(fd_, data, size);
  if (n < 0) error = errno;
  return static_cast<long>(n);
}

int InputFile::waitReadable(IdleService& service) {
  for (;;) {
    WaitSet set;
    set.add(fd_);
    if (const int error = waitServing(set, &service, -1); error != 0) return error;
    // Index 0 is fd_, the first descriptor added; a wait that ends without it readable starts
    // over.
    if (set.readable(0)) return 0;
  }
}

}  // namespace quorvel
