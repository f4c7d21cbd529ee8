// A serial port that replays a schedule of DSR transitions in real time, for
// running the shipped programs without the hardware. Preloaded into the
// program (LD_PRELOAD), it answers open() for one device path with a pseudo
// terminal (so the terminal settings work) and the modem-line ioctls on it:
//   TIOCMIWAIT   sleeps until the next scheduled transition (a signal ends
//                the sleep with EINTR, as it ends the driver's wait); each
//                wake is one transition, and the waiter's monotonic clock
//                then reads its scheduled time (clock_gettime is stood in
//                for too), so the capture's intervals are the schedule's
//                exactly, however late a busy machine wakes it
//   TIOCGICOUNT  the number of transitions woken for so far
//   TIOCMBIS/BIC DTR and RTS, recorded (TIOCMGET/SET read and set them)
// Environment:
//   QUORVEL_STANDIN_PATH      the device paths to answer, separated by ':'
//                             (inert when unset); each open gets the schedule
//   QUORVEL_STANDIN_SCHEDULE  intervals in ticks, one per line (# comments)
//   QUORVEL_STANDIN_LEAD_MS   from the open to the schedule's origin (300)
//   QUORVEL_STANDIN_GATE      a path: the lead counts from when a file
//                             appears there (the test's clients are ready)
//   QUORVEL_STANDIN_AFTER     "wait" (default): no more transitions after the
//                             schedule; "vanish": the device is gone (EIO)
//   QUORVEL_STANDIN_REPORT    a file that receives, at close and when the
//                             modem lines are set back, the settings seen
//                             and the wake latency

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sched.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr std::int64_t kTickRate = 1193350;
constexpr std::int64_t kNsPerS = 1'000'000'000;

struct Standin {
  std::atomic<int> fd{-1};
  int masterFd = -1;
  std::vector<std::int64_t> times;  // ns, CLOCK_MONOTONIC, ascending
  bool vanish = false;
  bool dtrSet = false, rtsCleared = false;
  // The settings as opened, and as the capture left them once configured
  // (its last step clears RTS), for the report.
  termios openedMode{};
  bool configured = false;
  termios runMode{};
  bool runDtr = false, runRtsCleared = false;
  // Wake latency: from a scheduled transition to the counter read that
  // follows the wait, which comes right after the capture's time stamp.
  // Atomic: the report may be written from a signal handler on another
  // thread while the waiter runs.
  std::atomic<std::int64_t> pendingWake{-1};
  std::atomic<std::int64_t> latencySum{0}, latencyMax{0}, wakes{0};
  std::atomic<int> waiterPolicy{-1};  // scheduling policy of the thread that waits
  // Transitions handed to the waiter so far: what the driver has counted.
  std::atomic<std::uint32_t> delivered{0};
  bool gated = false;  // the gate's file has not appeared yet
};

Standin gStandin;

using ClockFn = int (*)(clockid_t, timespec*);

ClockFn realClock() {
  static ClockFn fn = reinterpret_cast<ClockFn>(dlsym(RTLD_NEXT, "clock_gettime"));
  return fn;
}

// The waiter thread's clock after a wake: the time of the transition.
thread_local std::int64_t tStampNs = -1;

std::int64_t nowNs() {
  timespec t{};
  realClock()(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * kNsPerS + t.tv_nsec;
}

// Ticks to nanoseconds without overflow for any run length.
std::int64_t ticksToNs(std::int64_t ticks) {
  return ticks / kTickRate * kNsPerS + ticks % kTickRate * kNsPerS / kTickRate;
}

void loadSchedule(std::int64_t origin) {
  gStandin.times.clear();
  const char* name = getenv("QUORVEL_STANDIN_SCHEDULE");
  if (name == nullptr) return;
  FILE* file = fopen(name, "r");
  if (file == nullptr) return;
  char line[128];
  std::int64_t ticks = 0;
  while (fgets(line, sizeof line, file) != nullptr) {
    char* end = nullptr;
    const long value = strtol(line, &end, 10);
    if (end == line) continue;  // blank or comment
    ticks += value;
    gStandin.times.push_back(origin + ticksToNs(ticks));
  }
  fclose(file);
}

std::uint32_t countAt(std::int64_t t) {
  const auto& times = gStandin.times;
  return static_cast<std::uint32_t>(std::upper_bound(times.begin(), times.end(), t) - times.begin());
}

int sleepUntil(std::int64_t t) {
  timespec until{static_cast<time_t>(t / kNsPerS), static_cast<long>(t % kNsPerS)};
  return clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
}

std::int64_t leadNs() {
  const char* lead = getenv("QUORVEL_STANDIN_LEAD_MS");
  return (lead != nullptr ? atoll(lead) : 300) * 1'000'000;
}

// Until the gate's file is there, no transition; then the schedule from the
// lead on. 0, or -1 with EINTR when a signal ended the wait.
int passGate() {
  const char* gate = getenv("QUORVEL_STANDIN_GATE");
  if (gate == nullptr || !gStandin.gated) return 0;
  while (access(gate, F_OK) != 0) {
    if (sleepUntil(nowNs() + 5'000'000) == EINTR) {
      errno = EINTR;
      return -1;
    }
  }
  gStandin.gated = false;
  loadSchedule(nowNs() + leadNs());
  return 0;
}

int waitForDsr() {
  gStandin.waiterPolicy = sched_getscheduler(0);
  tStampNs = -1;
  if (passGate() != 0) return -1;
  const std::uint32_t next = gStandin.delivered.load();
  if (next >= gStandin.times.size()) {
    if (gStandin.vanish) {
      errno = EIO;
      return -1;
    }
    // No more transitions: sleep until a signal ends the wait.
    for (;;) {
      if (sleepUntil(nowNs() + 3600 * kNsPerS) == EINTR) {
        errno = EINTR;
        return -1;
      }
    }
  }
  // Each wake is one transition, never before its time; one that is late
  // (a busy machine) still carries its own time, so the capture sees the
  // schedule exactly, however late it runs.
  const std::int64_t due = gStandin.times[next];
  if (const int error = sleepUntil(due); error != 0) {
    errno = error;
    return -1;
  }
  gStandin.delivered.store(next + 1);
  gStandin.pendingWake = due;
  tStampNs = due;
  return 0;
}

int readCounters(serial_icounter_struct* count) {
  const std::int64_t now = nowNs();
  if (const std::int64_t wake = gStandin.pendingWake.exchange(-1); wake >= 0) {
    const std::int64_t latency = now - wake;
    gStandin.latencySum += latency;
    gStandin.latencyMax = std::max(gStandin.latencyMax.load(), latency);
    ++gStandin.wakes;
  }
  std::memset(count, 0, sizeof *count);
  count->dsr = static_cast<int>(gStandin.delivered.load());
  return 0;
}

using OpenFn = int (*)(const char*, int, ...);
using CloseFn = int (*)(int);

OpenFn realOpen() {
  static OpenFn fn = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
  return fn;
}

// Formatted on the stack and written with plain system calls: it also runs
// inside a signal handler (the console break restores the port).
void writeReport() {
  const char* name = getenv("QUORVEL_STANDIN_REPORT");
  if (name == nullptr) return;
  const termios& mode = gStandin.runMode;
  const bool haveMode = gStandin.configured;
  const bool eightN1 = haveMode && (mode.c_cflag & CSIZE) == CS8 && (mode.c_cflag & (PARENB | CSTOPB)) == 0;
  // The settings and lines now are those the port was opened with.
  termios now{};
  const termios& was = gStandin.openedMode;
  const bool sameMode = tcgetattr(gStandin.fd.load(), &now) == 0 && now.c_iflag == was.c_iflag &&
                        now.c_oflag == was.c_oflag && now.c_cflag == was.c_cflag && now.c_lflag == was.c_lflag &&
                        cfgetospeed(&now) == cfgetospeed(&was);
  char text[512];
  const int length =
      snprintf(text, sizeof text,
               "baud %d\n8n1 %d\ndtr %d\nrts %d\nrestored %d\nscheduled %zu\ndelivered %u\nrealtime %d\n"
               "wakes %lld\nlatency_mean_ns %lld\nlatency_max_ns %lld\n",
               haveMode && cfgetospeed(&mode) == B1200 ? 1200 : 0, eightN1 ? 1 : 0, gStandin.runDtr ? 1 : 0,
               gStandin.runRtsCleared ? 0 : 1, sameMode && !gStandin.dtrSet && !gStandin.rtsCleared ? 1 : 0,
               gStandin.times.size(), countAt(nowNs()),
               gStandin.waiterPolicy == SCHED_FIFO || gStandin.waiterPolicy == SCHED_RR ? 1 : 0,
               static_cast<long long>(gStandin.wakes.load()),
               static_cast<long long>(gStandin.wakes > 0 ? gStandin.latencySum / gStandin.wakes : 0),
               static_cast<long long>(gStandin.latencyMax.load()));
  const int file = realOpen()(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0) return;
  const ssize_t written = ::write(file, text, static_cast<std::size_t>(std::max(length, 0)));
  (void)written;
  close(file);
}

bool isStandinPath(const char* path) {
  const char* ours = getenv("QUORVEL_STANDIN_PATH");
  if (ours == nullptr || path == nullptr) return false;
  const std::size_t length = std::strlen(path);
  for (const char* at = ours; *at != '\0';) {
    const char* end = std::strchr(at, ':');
    const std::size_t n = end != nullptr ? static_cast<std::size_t>(end - at) : std::strlen(at);
    if (n == length && std::strncmp(at, path, n) == 0) return true;
    if (end == nullptr) break;
    at = end + 1;
  }
  return false;
}

int openStandin() {
  if (gStandin.fd.load() >= 0) {
    errno = EBUSY;
    return -1;
  }
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  const int slave = realOpen()(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return -1;
  gStandin.masterFd = master;
  tcgetattr(slave, &gStandin.openedMode);
  gStandin.configured = false;
  gStandin.dtrSet = false;
  gStandin.rtsCleared = false;
  gStandin.vanish =
      getenv("QUORVEL_STANDIN_AFTER") != nullptr && std::strcmp(getenv("QUORVEL_STANDIN_AFTER"), "vanish") == 0;
  gStandin.delivered.store(0);
  gStandin.gated = getenv("QUORVEL_STANDIN_GATE") != nullptr;
  if (!gStandin.gated) loadSchedule(nowNs() + leadNs());
  gStandin.fd.store(slave);
  return slave;
}

int openAny(const char* path, int flags, va_list args) {
  if (isStandinPath(path)) return openStandin();
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
  return realOpen()(path, flags, mode);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = openAny(path, flags, args);
  va_end(args);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = openAny(path, flags, args);
  va_end(args);
  return fd;
}

int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  if (fd >= 0 && fd == gStandin.fd.load()) {
    switch (request) {
      case TIOCMIWAIT:
        return waitForDsr();
      case TIOCGICOUNT:
        return readCounters(static_cast<serial_icounter_struct*>(argument));
      case TIOCMBIS:
        if ((*static_cast<int*>(argument) & TIOCM_DTR) != 0) gStandin.dtrSet = true;
        if ((*static_cast<int*>(argument) & TIOCM_RTS) != 0) gStandin.rtsCleared = false;
        return 0;
      case TIOCMBIC:
        if ((*static_cast<int*>(argument) & TIOCM_DTR) != 0) gStandin.dtrSet = false;
        if ((*static_cast<int*>(argument) & TIOCM_RTS) != 0) gStandin.rtsCleared = true;
        if (!gStandin.configured) {
          gStandin.configured = tcgetattr(fd, &gStandin.runMode) == 0;
          gStandin.runDtr = gStandin.dtrSet;
          gStandin.runRtsCleared = gStandin.rtsCleared;
        }
        return 0;
      case TIOCMGET:
        *static_cast<int*>(argument) = (gStandin.dtrSet ? TIOCM_DTR : 0) | (gStandin.rtsCleared ? 0 : TIOCM_RTS);
        return 0;
      case TIOCMSET:
        // The last step of a restore: reported now too, since a program
        // broken off by a signal never calls close().
        gStandin.dtrSet = (*static_cast<int*>(argument) & TIOCM_DTR) != 0;
        gStandin.rtsCleared = (*static_cast<int*>(argument) & TIOCM_RTS) == 0;
        writeReport();
        return 0;
      default:
        break;
    }
  }
  using IoctlFn = int (*)(int, unsigned long, void*);
  static IoctlFn real = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
  return real(fd, request, argument);
}

// On the thread woken by a transition, the monotonic clock reads the
// transition's time until its next wait: the capture stamps the wake with
// it. Every other reading is the real clock.
int clock_gettime(clockid_t id, timespec* now) noexcept {
  if (id == CLOCK_MONOTONIC && tStampNs >= 0 && gStandin.fd.load() >= 0) {
    now->tv_sec = static_cast<time_t>(tStampNs / kNsPerS);
    now->tv_nsec = static_cast<long>(tStampNs % kNsPerS);
    return 0;
  }
  return realClock()(id, now);
}

int close(int fd) {
  static CloseFn real = reinterpret_cast<CloseFn>(dlsym(RTLD_NEXT, "close"));
  if (fd >= 0 && fd == gStandin.fd.load()) {
    writeReport();
    gStandin.fd.store(-1);
    real(gStandin.masterFd);
    gStandin.masterFd = -1;
  }
  return real(fd);
}

}  // extern "C"
