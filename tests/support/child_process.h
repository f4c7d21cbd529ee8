#pragma once

// Runs a program for an end-to-end test, under a pseudo-terminal or with
// pipes, and never waits past a deadline: on a timeout the child is killed
// and the call reports failure.

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class ChildProcess {
 public:
  enum class Stdio {
    kTerminal,     // standard input, output and error on one pseudo-terminal
    kPipes,        // three pipes
    kClosedStdout  // pipes, with the read end of standard output closed
  };

  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // kills a child still running

  // Added to the child's environment ("NAME=value"), before start.
  std::vector<std::string> environment;

  // argv[0] is the program's path; dir, when not empty, the child's working
  // directory.
  bool start(const std::vector<std::string>& argv, Stdio stdio, const std::string& dir = "");

  // Typed on the terminal, or written to the standard input pipe.
  bool send(std::string_view bytes);
  void closeInput();  // pipes only: the end of the standard input
  bool signal(int number);

  // Collects output until it contains text; false after timeoutMs.
  bool waitFor(std::string_view text, int timeoutMs = 20000);
  // The same on standard error (pipes).
  bool waitForErrors(std::string_view text, int timeoutMs = 20000);
  // Collects output until done() holds; false after timeoutMs.
  bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000);
  // Until the terminal's local modes, masked, equal want; false after timeoutMs.
  bool waitForModes(tcflag_t mask, tcflag_t want, int timeoutMs = 5000);
  // The exit code, 128 + the signal after a death by signal, or -1 when the
  // child had not ended after timeoutMs (it is then killed).
  int waitExit(int timeoutMs = 5000);
  // True while the child runs.
  bool running();

  // The terminal's current modes (kTerminal only).
  bool modes(struct termios& out) const;
  // Standard output (with standard error on a terminal) and standard error.
  const std::string& output() const { return output_; }
  const std::string& errors() const { return errors_; }
  // CPU time the child used, in ms (valid after waitExit).
  long cpuMs() const { return cpuMs_; }

 private:
  void collect(int timeoutMs);

  pid_t pid_ = -1;
  int exitCode_ = -1;
  int master_ = -1;  // terminal: the controlling side
  int slave_ = -1;   // terminal: kept open to read the modes
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  long cpuMs_ = 0;
  std::string output_;
  std::string errors_;
};

}  // namespace quorvel
