#pragma once

// The fuzz input as something a reader opens by name: a regular file, or a
// pipe that holds the bytes and then ends. A pipe is grown to kPipeBytes
// where the system lets it (1 MiB by default, so headers longer than 64 KiB
// come through a pipe too), else it holds 64 KiB; past that, ok() is false
// rather than a write that blocks.
// The name stays valid while the object lives.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

class FuzzInput {
 public:
  static constexpr std::size_t kPipeBytes = 1 << 20;

  FuzzInput(const std::uint8_t* data, std::size_t size, bool pipe) {
    if (pipe) {
      if (size > kPipeBytes) return;
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) return;
      const int room = ::fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(kPipeBytes));
      if (size > (room > 0 ? static_cast<std::size_t>(room) : std::size_t{65536})) {
        ::close(ends[0]);
        ::close(ends[1]);
        return;
      }
      ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
      writeAll(ends[1], data, size);
      ::close(ends[1]);
      fd_ = ends[0];
    } else {
      fd_ = ::memfd_create("fuzz", MFD_CLOEXEC);
      if (fd_ < 0) return;
      writeAll(fd_, data, size);
      ::lseek(fd_, 0, SEEK_SET);
    }
    name_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~FuzzInput() {
    if (fd_ >= 0) ::close(fd_);
  }
  FuzzInput(const FuzzInput&) = delete;
  FuzzInput& operator=(const FuzzInput&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }
  int fd() const { return fd_; }

 private:
  static void writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd, data, size);
      if (n <= 0) return;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  int fd_ = -1;
  std::string name_;
};
