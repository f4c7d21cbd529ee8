#include "platform/input_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

InputFile::~InputFile() {
  if (owned_) ::close(fd_);
}

int InputFile::open(const std::string& name) {
  if (name == "-") {
    fd_ = STDIN_FILENO;
    owned_ = false;
    return 0;
  }
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    return EISDIR;
  }
  regular_ = S_ISREG(info.st_mode);
  fd_ = fd;
  owned_ = true;
  return 0;
}

long InputFile::read(char* data, std::size_t size, int& error) {
  const ssize_t n = ::read(fd_, data, size);
  if (n < 0) error = errno;
  return static_cast<long>(n);
}

int InputFile::waitReadable(IdleService& service) {
  for (;;) {
    WaitSet set;
    set.add(fd_);
    if (const int error = waitServing(set, &service, -1); error != 0) return error;
    if (set.readable(0)) return 0;
  }
}

}  // namespace quorvel
