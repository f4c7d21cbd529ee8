#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/wait_set.h"

namespace quorvel {

// Key codes that readKey() delivers besides plain bytes.
inline constexpr int kKeyReturn = 13;
// A key that arrives as several bytes (cursor and function keys, a UTF-8
// character): one key, never equal to a single byte's code.
inline constexpr int kKeySequence = 0x100;

// Why a console operation failed. The first failure sticks: later operations
// do nothing and report failure, and the owner turns errorMessage() into the
// program's error report.
enum class ConsoleError : std::uint8_t {
  kNone,
  kWrite,       // writing to the console failed (errorNumber() tells why)
  kRead,        // reading the console failed (errorNumber() tells why)
  kEndOfInput,  // input ended where an answer was expected
  kNotANumber,  // a numeric answer that is not an optional sign and digits
  kOutOfRange,  // a numeric answer outside -32768..32767
};

// The operator's console: the dialogue, the keyboard during the run, the
// demodulator's overload lines and the error report. The public operations
// hold the answer rules (what a number is, how a text answer is cut); an
// implementation supplies the byte-level primitives below. Lines end with
// CR LF. No exceptions: every operation returns false once the console failed.
class Console {
 public:
  virtual ~Console() = default;

  bool clearScreen();
  bool writeText(std::string_view text);
  bool endLine() { return writeText("\r\n"); }

  // Reads lines until one holds something other than blanks, then takes the
  // characters up to the next blank or the line end as the number: an
  // optional sign and decimal digits, -32768..32767. The rest of the line is
  // discarded.
  bool readInt(std::int16_t& value);
  // Reads one line and keeps at most maxLength of its characters, blanks as
  // typed; the rest of the line is discarded. An empty line gives "".
  bool readText(std::size_t maxLength, std::string& text);
  // One key without echo: a byte's code, kKeyReturn for RETURN, or
  // kKeySequence for a key of several bytes.
  bool readKey(int& key);
  // True when readKey() would not block. Once input has ended it stays false
  // (not an error: the run goes on without the keyboard).
  bool keyWaiting();
  // Sleeps until a key waits or wakeFd is readable, serving the descriptors
  // of service (the network outputs) meanwhile. When wakeFd woke it, it
  // is read once (an eventfd's counter, or the bytes of a pipe) so that it
  // does not wake the next wait again: nobody else reads it. The sleep is
  // bounded (kIdleWaitMs without a descriptor, kWakeWaitMs with one) so that
  // a source without a descriptor is still drained and a source's failure is
  // still seen. Returns at once after a failure, and after service had
  // work to do.
  void waitForKeyOr(int wakeFd, IdleService* service = nullptr);
  static constexpr int kIdleWaitMs = 100;
  static constexpr int kWakeWaitMs = 1000;

  // Writes the error report as one line where errors go (standard error).
  virtual void reportError(std::string_view message) = 0;

  bool failed() const { return error_ != ConsoleError::kNone; }
  ConsoleError error() const { return error_; }
  int errorNumber() const { return errorNumber_; }
  // "cannot write to the console: Broken pipe", "the answer "2abc" is not a
  // number", ...; empty while nothing failed.
  std::string errorMessage() const;

  // A line longer than this keeps only its first kMaxLine characters: the
  // platform's limit for a path, so any name it can open is read whole and
  // a longer one stays too long to open rather than becoming another name.
  static constexpr std::size_t kMaxLine = PATH_MAX;

 protected:
  // What the input primitives return besides 0 (done) and an errno value.
  static constexpr int kEnd = -1;

  // Each returns 0 or the errno value of the failure.
  virtual int writeBytes(std::string_view bytes) = 0;
  virtual int clearBytes() = 0;
  // The next line without its end (a CR before the LF is dropped too), with
  // the echo the operator expects. kEnd when input ended before any byte.
  virtual int readLine(std::string& line) = 0;
  virtual int readKeyCode(int& key) = 0;  // kEnd when input ended
  // waiting is false when no key waits or input has ended.
  virtual int pollKey(bool& waiting) = 0;
  virtual int waitReadable(int wakeFd, IdleService* service, int timeoutMs) = 0;

 private:
  bool fail(ConsoleError error, int errorNumber);
  bool failInput(int result);

  ConsoleError error_ = ConsoleError::kNone;
  int errorNumber_ = 0;
  std::string answer_;  // the offending answer, for the message
};

// The console over POSIX descriptors: standard input, output and error in
// the program, a pseudo-terminal or pipes in tests. On a terminal, line input
// uses the terminal's own echo and a key is read in non-canonical mode
// without echo; the terminal's modes are restored when the console is
// destroyed or the console break ends the program. Elsewhere a key is the
// first byte of the next line (an empty line is RETURN) and line input is
// echoed to the output. Writes to a closed pipe fail with EPIPE (installs
// the console break, which ignores SIGPIPE). One console at a time.
std::unique_ptr<Console> makePosixConsole(int inFd, int outFd, int errFd);

// Ctrl-C (SIGINT) is the console break: the terminal's modes are restored
// and the program ends at once with exit code 130 (SIGTERM, SIGHUP and
// SIGQUIT (Ctrl-\) end it the same way, with 143, 129 and 131). SIGPIPE is ignored so that a closed pipe
// is a write error that the program reports.
void installConsoleBreak();

}  // namespace quorvel
