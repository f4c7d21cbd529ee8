/*
 * Starts a child under a pseudo-terminal or on pipes and gathers what it writes while a test
 * waits. The waiting methods loop over collect, the one place that reads, so the output grows only
 * during a wait. running reaps the child and records its exit code and CPU time. A pid_ above 0
 * means a child not yet reaped, and a descriptor of -1 is closed or was not opened.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace quorvel {

namespace {

using Clock = std::chrono::steady_clock;

// Not negative, because poll takes a negative timeout as no limit. Less than one millisecond left
// counts as 0, which callers take as expired.
int msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Built before the fork: the child only execs.
struct ExecArgs {
  // These point into the caller's strings, which must live until execve.
  std::vector<char*> args;
  std::vector<char*> env;
};

ExecArgs execArgs(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  ExecArgs e;
  for (const std::string& a : argv) e.args.push_back(const_cast<char*>(a.c_str()));
  e.args.push_back(nullptr);
  // The added ones first: where a name is there twice, the first counts.
  for (const std::string& v : extraEnv) e.env.push_back(const_cast<char*>(v.c_str()));
  for (char** v = environ; *v != nullptr; ++v) e.env.push_back(*v);
  e.env.push_back(nullptr);
  return e;
}

// Leaves with _exit, so the child does not run the test's exit handlers or flush its copied
// buffers. start still returns true; a bad directory shows as exit code 126 and a program that
// cannot be run as 127.
[[noreturn]] void execChild(const ExecArgs& e, const std::string& dir) {
  if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
  // The test runner may have changed these; the child starts with defaults.
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGINT, SIG_DFL);
  ::execve(e.args[0], e.args.data(), e.env.data());
  ::_exit(127);
}

}  // namespace

ChildProcess::~ChildProcess() {
  // After a reap pid_ is -1, and kill with -1 would signal every process this user may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int* fd : {&master_, &slave_, &in_, &out_, &err_}) closeFd(*fd);
}

bool ChildProcess::start(const std::vector<std::string>& argv, Stdio stdio, const std::string& dir) {
  const ExecArgs exec = execArgs(argv, environment);
  if (stdio == Stdio::kTerminal) {
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = 80;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) return false;
    if (pid_ == 0) execChild(exec, dir);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    return true;
  }
  int inPipe[2];
  int outPipe[2];
  int errPipe[2];
  // Without O_CLOEXEC the child would keep a write end of its own input pipe, and closeInput would
  // not bring it end of file. dup2 leaves the flag off on the child's 0, 1 and 2.
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    return false;
  }
  pid_ = ::fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    ::dup2(inPipe[0], 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    execChild(exec, dir);
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // The child's ends are closed here by now, so a read can report end of file once the last writer
  // is gone.
  in_ = inPipe[1];
  out_ = outPipe[0];
  err_ = errPipe[0];
  if (stdio == Stdio::kClosedStdout) closeFd(out_);
  return true;
}

bool ChildProcess::send(std::string_view bytes) {
  const int fd = master_ >= 0 ? master_ : in_;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void ChildProcess::closeInput() { closeFd(in_); }

bool ChildProcess::signal(int number) { return pid_ > 0 && ::kill(pid_, number) == 0; }

void ChildProcess::collect(int timeoutMs) {
  struct pollfd fds[3];
  std::string* sinks[3];
  int* owners[3];
  nfds_t count = 0;
  for (int* fd : {&master_, &out_, &err_}) {
    if (*fd < 0) continue;
    fds[count] = {*fd, POLLIN, 0};
    sinks[count] = fd == &err_ ? &errors_ : &output_;
    owners[count] = fd;
    ++count;
  }
  // With nothing to read the call must still take time, or the callers' loops would spin.
  if (count == 0) {
    ::poll(nullptr, 0, timeoutMs);
    return;
  }
  if (::poll(fds, count, timeoutMs) <= 0) return;
  for (nfds_t i = 0; i < count; ++i) {
    // A hangup can set POLLHUP without POLLIN, and the read then finds the end. On a terminal poll
    // would keep returning at once, hence the short sleep below.
    if (fds[i].revents == 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      sinks[i]->append(buffer, static_cast<std::size_t>(n));
    } else if (owners[i] != &master_) {
      closeFd(*owners[i]);  // the pipe's end
    } else if (n < 0 && errno == EIO) {
      ::poll(nullptr, 0, 5);  // the terminal's other side is closed for now
    }
  }
}

// Searches all output since start, so text that came before the call matches at once.
bool ChildProcess::waitFor(std::string_view text, int timeoutMs) {
  return waitUntil([&] { return output_.find(text) != std::string::npos; }, timeoutMs);
}

bool ChildProcess::waitForErrors(std::string_view text, int timeoutMs) {
  return waitUntil([&] { return errors_.find(text) != std::string::npos; }, timeoutMs);
}

bool ChildProcess::waitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (msLeft(deadline) == 0) return false;
    // Slices of at most 50 ms, since done may depend on more than the output.
    collect(std::min(msLeft(deadline), 50));
  }
  return true;
}

bool ChildProcess::modes(struct termios& out) const { return slave_ >= 0 && ::tcgetattr(slave_, &out) == 0; }

// want must hold no bits outside mask, or the comparison cannot succeed.
bool ChildProcess::waitForModes(tcflag_t mask, tcflag_t want, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    struct termios now {};
    if (modes(now) && (now.c_lflag & mask) == want) return true;
    if (msLeft(deadline) == 0) return false;
    collect(std::min(msLeft(deadline), 10));
  }
}

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  struct rusage usage {};
  const pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
  if (done != pid_) return true;
  pid_ = -1;
  // A child killed by SIGKILL, signal 9, gives 137.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  cpuMs_ = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000L +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000L;
  return false;
}

// The reads after the end stop at 50 rounds of up to 10 ms, because a grandchild may hold a pipe
// open after the child is gone.
int ChildProcess::waitExit(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (running()) {
    if (msLeft(deadline) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return -1;
    }
    collect(std::min(msLeft(deadline), 10));
  }
  // What the child wrote just before it ended.
  for (int i = 0; i < 50 && (out_ >= 0 || err_ >= 0); ++i) collect(10);
  // The loop is skipped on a terminal, where out_ and err_ are -1, so this call is the one that
  // reads it.
  collect(0);
  return exitCode_;
}

}  // namespace quorvel
