#include "platform/posix_serial_device.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "core/tick.h"

namespace quorvel {

namespace {

// Interrupts a blocked TIOCMIWAIT; installed without SA_RESTART so that
// the ioctl returns EINTR instead of being restarted.
int wakeSignal() { return SIGRTMIN; }

void ignoreSignal(int) {}

int installWakeSignal() {
  static std::once_flag once;
  static int result = 0;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    result = sigaction(wakeSignal(), &action, nullptr) == 0 ? 0 : errno;
  });
  return result;
}

// What a device that is no serial port answers to the terminal and
// modem-line calls.
int asSerialError(int error) { return error == ENOTTY || error == EINVAL ? ENOTTY : error; }

int monotonicTicks(std::int64_t& ticks) {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return errno;
  // Nanoseconds times kTickRate stays below 2^51; seconds are exact.
  ticks = static_cast<std::int64_t>(now.tv_sec) * kTickRate +
          (static_cast<std::int64_t>(now.tv_nsec) * kTickRate + 500'000'000) / 1'000'000'000;
  return 0;
}

// The port as it was found, for a signal handler that ends the program
// while the capture has it (valid while gRestoreArmed is set).
volatile std::sig_atomic_t gRestoreArmed = 0;
int gRestoreFd = -1;
termios gRestoreMode{};
int gRestoreLines = 0;

// True when path is the same device as one of the system consoles named in
// the list. Only names are looked at: no console is opened.
bool isSystemConsole(const char* path, const char* consoleList) {
  struct stat device {};
  if (::stat(path, &device) != 0 || !S_ISCHR(device.st_mode)) return false;
  std::ifstream list(consoleList);
  std::string name;
  while (list >> name) {
    struct stat console {};
    const std::string consolePath = "/dev/" + name;
    if (::stat(consolePath.c_str(), &console) == 0 && S_ISCHR(console.st_mode) && console.st_rdev == device.st_rdev) {
      return true;
    }
  }
  return false;
}

class PosixSerialDevice final : public SerialDevice {
 public:
  explicit PosixSerialDevice(const char* consoleList) : consoleList_(consoleList) {}
  ~PosixSerialDevice() override { close(); }

  int open(const char* path) override {
    close();
    if (const int error = installWakeSignal(); error != 0) return error;
    if (isSystemConsole(path, consoleList_.c_str())) return kErrorSystemConsole;
    // Non-blocking: the open must not wait for carrier. Nothing is read.
    fd_ = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return errno == EISDIR ? ENOTTY : errno;
    const int error = configure();
    if (error != 0) close();
    return error;
  }

  int sample(DsrStamp& now) override {
    if (const int error = counters(now.dsrChanges); error != 0) return error;
    return monotonicTicks(now.ticks);
  }

  void enterWaiterThread() override {
    waiter_ = pthread_self();
    cancelled_.store(false, std::memory_order_relaxed);
    hasWaiter_.store(true, std::memory_order_release);
    // Only the wake signal reaches this thread: SIGINT and the like go to
    // the run loop's thread, which handles them.
    sigset_t set;
    sigfillset(&set);
    sigdelset(&set, wakeSignal());
    pthread_sigmask(SIG_SETMASK, &set, nullptr);
    // Real-time priority keeps the stamps close to the transitions; where
    // the system refuses it, the thread runs at normal priority.
    const int top = sched_get_priority_min(SCHED_FIFO) + 40;
    for (int priority : {std::min(top, sched_get_priority_max(SCHED_FIFO)), sched_get_priority_min(SCHED_FIFO)}) {
      sched_param param{};
      param.sched_priority = priority;
      if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) break;
    }
  }

  int waitForChange(DsrStamp& wake) override {
    if (cancelled_.load(std::memory_order_acquire)) return EINTR;
    if (ioctl(fd_, TIOCMIWAIT, TIOCM_DSR) != 0) return errno;
    if (const int error = monotonicTicks(wake.ticks); error != 0) return error;
    return counters(wake.dsrChanges);
  }

  void cancelWait() override {
    cancelled_.store(true, std::memory_order_release);
    if (hasWaiter_.load(std::memory_order_acquire)) pthread_kill(waiter_, wakeSignal());
  }

  void close() override {
    hasWaiter_.store(false, std::memory_order_release);
    if (fd_ >= 0) {
      gRestoreArmed = 0;
      restore();
      ::close(fd_);
    }
    fd_ = -1;
    saved_ = false;
  }

 private:
  // The settings and modem lines as they were found; close() puts them back.
  void restore() {
    if (!saved_) return;
    tcsetattr(fd_, TCSANOW, &savedMode_);
    ioctl(fd_, TIOCMSET, &savedLines_);
  }

  int configure() {
    struct stat info {};
    if (fstat(fd_, &info) != 0) return errno;
    if (!S_ISCHR(info.st_mode)) return ENOTTY;
    if (tcgetattr(fd_, &savedMode_) != 0) return asSerialError(errno);
    if (ioctl(fd_, TIOCMGET, &savedLines_) != 0) return asSerialError(errno);
    saved_ = true;
    gRestoreFd = fd_;
    gRestoreMode = savedMode_;
    gRestoreLines = savedLines_;
    gRestoreArmed = 1;
    termios mode = savedMode_;
    cfmakeraw(&mode);
    // 8N1, no flow control (it would drive RTS), modem lines not watched
    // for hang-up; the receiver is never read.
    mode.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB | CSTOPB | CRTSCTS));
    mode.c_cflag |= CS8 | CLOCAL | CREAD;
    cfsetispeed(&mode, B1200);
    cfsetospeed(&mode, B1200);
    if (tcsetattr(fd_, TCSANOW, &mode) != 0) return asSerialError(errno);
    // Only a serial driver counts the modem-line changes.
    std::uint32_t changes = 0;
    if (const int error = counters(changes); error != 0) return error;
    int dtr = TIOCM_DTR;
    if (ioctl(fd_, TIOCMBIS, &dtr) != 0) return asSerialError(errno);
    int rts = TIOCM_RTS;
    if (ioctl(fd_, TIOCMBIC, &rts) != 0) return asSerialError(errno);
    return 0;
  }

  int counters(std::uint32_t& dsrChanges) {
    serial_icounter_struct count{};
    if (ioctl(fd_, TIOCGICOUNT, &count) != 0) return asSerialError(errno);
    dsrChanges = static_cast<std::uint32_t>(count.dsr);
    return 0;
  }

  const std::string consoleList_;
  int fd_ = -1;
  bool saved_ = false;
  termios savedMode_{};
  int savedLines_ = 0;
  pthread_t waiter_{};
  std::atomic<bool> hasWaiter_{false};
  std::atomic<bool> cancelled_{false};
};

}  // namespace

std::unique_ptr<SerialDevice> makePosixSerialDevice(const char* consoleList) {
  return std::make_unique<PosixSerialDevice>(consoleList);
}

void restoreSerialPortForExit() {
  if (gRestoreArmed == 0) return;
  gRestoreArmed = 0;
  tcsetattr(gRestoreFd, TCSANOW, &gRestoreMode);
  ioctl(gRestoreFd, TIOCMSET, &gRestoreLines);
}

}  // namespace quorvel
