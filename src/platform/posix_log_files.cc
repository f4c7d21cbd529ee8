#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "log/log_file.h"
#include "platform/posix_io.h"

namespace quorvel {

namespace {

class PosixLogFile : public LogFile {
 public:
  int fd = -1;
  bool ownsFd = false;  // standard output is never closed
  // A regular file: where its last whole record ends, -1 for anything else.
  off_t recordsEndAt = -1;

  int write(const char* data, std::size_t size) override {
    const int error = writeAll(fd, data, size);
    // A full disk (or a file size limit) may have taken part of it.
    if (error != 0 && recordsEndAt >= 0) ::ftruncate(fd, recordsEndAt);
    return error;
  }
  void recordsEnd() override {
    if (recordsEndAt >= 0) recordsEndAt = ::lseek(fd, 0, SEEK_END);
  }
  int close() override {
    if (!ownsFd || fd < 0) return 0;
    const int result = ::close(fd);
    fd = -1;
    // After close the descriptor is gone even when it reports an error.
    return result == 0 || errno == EINTR ? 0 : errno;
  }
};

class PosixLogFiles : public LogFiles {
 public:
  PosixLogFiles() { console_.fd = STDOUT_FILENO; }

  bool exists(const char* name) override {
    struct stat st {};
    return ::stat(name, &st) == 0 && !S_ISDIR(st.st_mode);
  }
  LogFile* openAppend(const char* name, int& error) override {
    return openWith(name, O_WRONLY | O_APPEND | O_CLOEXEC, error);
  }
  LogFile* create(const char* name, int& error) override {
    // No O_TRUNC: a file that another process created since the look-up
    // keeps its content, and the new run is appended to it.
    return openWith(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, error);
  }
  LogFile* console() override { return &console_; }

 private:
  LogFile* openWith(const char* name, int flags, int& error) {
    // A slot whose file was closed is used again. A decode of many channels
    // has a log open for each.
    PosixLogFile* slot = nullptr;
    for (PosixLogFile& f : files_) {
      if (f.fd < 0) {
        slot = &f;
        break;
      }
    }
    if (slot == nullptr) {
      error = EMFILE;
      return nullptr;
    }
    int fd;
    do {
      fd = ::open(name, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      error = errno;
      return nullptr;
    }
    slot->fd = fd;
    slot->ownsFd = true;
    struct stat info {};
    slot->recordsEndAt = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? ::lseek(fd, 0, SEEK_END) : -1;
    return slot;
  }

  PosixLogFile console_;
  std::array<PosixLogFile, 264> files_{};
};

}  // namespace

LogFiles& posixLogFiles() {
  static PosixLogFiles files;
  return files;
}

}  // namespace quorvel
