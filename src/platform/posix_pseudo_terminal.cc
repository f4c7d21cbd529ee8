#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/pseudo_terminal.h"

namespace quorvel {

namespace {

// Must run directly after the system call, since a negative n is judged by errno. Zero bytes count
// as would-block here, not as the end.
Transfer transferred(ssize_t n) {
  Transfer t;
  if (n > 0) {
    t.bytes = static_cast<std::size_t>(n);
  } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    t.wouldBlock = true;
  } else {
    t.ended = true;
    t.error = errno;
  }
  return t;
}

// The links placed and what they point to, where a signal handler can read
// them: a slot's names are complete before its flag is set.
constexpr std::size_t kLinkSlots = 4;
struct PlacedLink {
  volatile std::sig_atomic_t used = 0;
  char path[PATH_MAX] = {};
  char target[PATH_MAX] = {};
};
std::array<PlacedLink, kLinkSlots> gPlaced;

void remember(const std::string& target, const std::string& path) {
  if (path.size() >= PATH_MAX || target.size() >= PATH_MAX) return;
  for (PlacedLink& slot : gPlaced) {
    if (slot.used != 0) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    std::memcpy(slot.target, target.c_str(), target.size() + 1);
    slot.used = 1;
    return;
  }
}

// path is still a symbolic link to target (another program may have put its
// own file there since). Only readlink and byte compares: async-signal-safe.
bool linksTo(const char* path, const char* target, std::size_t targetSize) {
  char pointsTo[PATH_MAX];
  const ssize_t n = ::readlink(path, pointsTo, sizeof pointsTo);
  if (n < 0 || static_cast<std::size_t>(n) != targetSize) return false;
  for (std::size_t i = 0; i < targetSize; ++i) {
    if (pointsTo[i] != target[i]) return false;
  }
  return true;
}

void forget(const std::string& path) {
  for (PlacedLink& slot : gPlaced) {
    if (slot.used != 0 && path == slot.path) slot.used = 0;
  }
}

}  // namespace

int PseudoTerminal::open() {
  close();
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return errno;
  char name[PATH_MAX];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
    const int error = errno;
    ::close(master);
    return error;
  }
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  struct termios modes {};
  if (slave < 0 || ::tcgetattr(slave, &modes) != 0) {
    const int error = errno;
    if (slave >= 0) ::close(slave);
    ::close(master);
    return error;
  }
  ::cfmakeraw(&modes);
  const int flags = ::fcntl(master, F_GETFL);
  if (::tcsetattr(slave, TCSANOW, &modes) != 0 || flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(slave);
    ::close(master);
    return error;
  }
  master_ = master;
  slave_ = slave;
  name_ = name;
  return 0;
}

Transfer PseudoTerminal::read(std::uint8_t* data, std::size_t size) { return transferred(::read(master_, data, size)); }

Transfer PseudoTerminal::write(const std::uint8_t* data, std::size_t size) {
  return transferred(::write(master_, data, size));
}

// What was written to the master waits in the slave's input queue, hence the flush there.
void PseudoTerminal::discardUnread() {
  if (slave_ >= 0) ::tcflush(slave_, TCIFLUSH);
}

std::size_t PseudoTerminal::unread() const {
  int count = 0;
  if (slave_ < 0 || ::ioctl(slave_, FIONREAD, &count) != 0 || count < 0) return 0;
  return static_cast<std::size_t>(count);
}

void PseudoTerminal::close() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
  slave_ = master_ = -1;
  name_.clear();
}

int placeLink(const std::string& target, const std::string& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (::symlink(target.c_str(), path.c_str()) == 0) {
      remember(target, path);
      return 0;
    }
    if (errno != EEXIST || attempt > 0) return errno;
    // Only a symbolic link is replaced: a file or a device there may be
    // someone's, and is refused.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno;
    if (!S_ISLNK(info.st_mode)) return EEXIST;
    if (::unlink(path.c_str()) != 0) return errno;
  }
  return EEXIST;
}

void removeLinkTo(const std::string& target, const std::string& path) {
  forget(path);
  if (linksTo(path.c_str(), target.c_str(), target.size())) ::unlink(path.c_str());
}

void removePlacedLinks() {
  for (PlacedLink& slot : gPlaced) {
    if (slot.used == 0) continue;
    std::size_t size = 0;
    while (slot.target[size] != 0) ++size;
    if (linksTo(slot.path, slot.target, size)) ::unlink(slot.path);
  }
}

}  // namespace quorvel
