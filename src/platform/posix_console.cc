#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/posix_io.h"
#include "platform/posix_serial_device.h"
#include "platform/pseudo_terminal.h"

namespace quorvel {

namespace {

// What the console break needs, kept where a signal handler may read it:
// the terminal to restore (valid while gTerminalChanged is set) and where to
// end the line the break interrupted (-1: output is not a terminal).
volatile std::sig_atomic_t gTerminalChanged = 0;
int gTerminalFd = -1;
struct termios gSavedModes {};
volatile std::sig_atomic_t gBreakLineFd = -1;

extern "C" void onConsoleBreak(int signal) {
  // Only async-signal-safe calls here.
  removePlacedLinks();
  if (gTerminalChanged != 0) ::tcsetattr(gTerminalFd, TCSANOW, &gSavedModes);
  restoreSerialPortForExit();
  const int lineFd = gBreakLineFd;
  if (lineFd >= 0) {
    const ssize_t ignored = ::write(lineFd, "\r\n", 2);
    (void)ignored;
  }
  ::_exit(signal == SIGINT ? 130 : 128 + signal);
}

// Bytes that follow the escape of a cursor or function key arrive within
// this time; a lone escape key has none.
constexpr int kSequenceGapMs = 30;

class PosixConsole : public Console {
 public:
  PosixConsole(int inFd, int outFd, int errFd)
      : in_(inFd), out_(outFd), err_(errFd), inTty_(::isatty(inFd) == 1), outTty_(::isatty(outFd) == 1) {
    if (inTty_ && ::tcgetattr(in_, &saved_) != 0) inTty_ = false;
    if (inTty_) {
      gSavedModes = saved_;
      gTerminalFd = in_;
    }
    if (outTty_) gBreakLineFd = out_;
  }

  ~PosixConsole() override {
    if (mode_ != Mode::kOriginal) ::tcsetattr(in_, TCSANOW, &saved_);
    gTerminalChanged = 0;
    gBreakLineFd = -1;
  }

  PosixConsole(const PosixConsole&) = delete;
  PosixConsole& operator=(const PosixConsole&) = delete;

  void reportError(std::string_view message) override {
    std::string line(message);
    line += "\r\n";
    writeAll(err_, line.data(), line.size());  // nothing is left to tell if this fails
  }

 protected:
  int writeBytes(std::string_view bytes) override { return writeAll(out_, bytes.data(), bytes.size()); }

  int clearBytes() override {
    // Home, then erase the screen; a file or a pipe gets nothing.
    return outTty_ ? writeBytes("\x1b[H\x1b[2J") : 0;
  }

  int readLine(std::string& line) override {
    if (const int error = setMode(Mode::kLine); error != 0) return error;
    const int result = takeLine(line);
    // A terminal echoes what is typed; elsewhere the answer is echoed here so
    // the transcript reads as it would on the screen.
    if (result == 0 && !inTty_) {
      std::string echo = line + "\r\n";
      return writeBytes(echo);
    }
    return result;
  }

  int readKeyCode(int& key) override {
    if (!inTty_) {
      // The first byte of the next line is the key; the rest of that line is
      // discarded as it arrives, so a line that comes in pieces never holds
      // up the run loop. An empty line (LF or CR LF) is RETURN.
      if (const int error = discardRestOfLine(true); error != 0) return error;
      int byte = 0;
      if (const int result = nextByte(-1, byte); result != 0) return result;
      key = byte == '\n' || byte == '\r' ? kKeyReturn : byte;
      discarding_ = byte != '\n';
      return 0;
    }
    if (const int error = setMode(Mode::kKey); error != 0) return error;
    int byte = 0;
    if (const int result = nextByte(-1, byte); result != 0) return result;
    if (byte == 0x1B) return readSequenceTail(key);
    if (byte >= 0xC0) {
      // A UTF-8 character: its continuation bytes belong to the same key.
      for (int more = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1; more > 0; --more) {
        int next = 0;
        if (peekByte(kSequenceGapMs, next) != 0 || (next & 0xC0) != 0x80) break;
        ++pos_;
      }
      key = kKeySequence;
      return 0;
    }
    key = byte;
    return 0;
  }

  int pollKey(bool& waiting) override {
    waiting = false;
    if (const int error = discardRestOfLine(false); error != 0) return error;
    if (pos_ < len_) {
      waiting = true;
      return 0;
    }
    if (ended_) return 0;
    if (const int error = setMode(Mode::kKey); error != 0) return error;
    bool readable = false;
    if (const int error = pollIn(0, readable); error != 0 || !readable) return error;
    // Readable may mean the end of input: find out now, so that the end is
    // not taken for a key.
    const int result = fill();
    if (result == kEnd) return 0;
    if (result != 0) return result;
    if (const int error = discardRestOfLine(false); error != 0) return error;
    waiting = pos_ < len_;
    return 0;
  }

  int waitReadable(int wakeFd, IdleService* service, int timeoutMs) override {
    if (pos_ < len_) return 0;
    WaitSet set;
    if (!ended_) {
      if (const int error = setMode(Mode::kKey); error != 0) return error;
      set.add(in_);
    }
    const bool watchWake = wakeFd >= 0 && wakeFd != deadWakeFd_;
    const std::size_t wake = watchWake ? set.add(wakeFd) : WaitSet::kNone;
    const int error = waitServing(set, service, timeoutMs);
    if (error != 0) return error == EINTR ? 0 : error;
    if (set.readable(wake)) {
      std::array<char, 64> drained{};
      const ssize_t got = ::read(wakeFd, drained.data(), drained.size());
      // A descriptor at its end or broken would wake every wait: stop
      // watching it, the bounded sleep still drains the ring.
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) deadWakeFd_ = wakeFd;
    }
    return 0;
  }

 private:
  enum class Mode { kOriginal, kLine, kKey };

  // Line input: the terminal's canonical mode with its echo. Key input: no
  // line editing, no echo, RETURN as CR; Ctrl-C still raises SIGINT.
  int setMode(Mode mode) {
    if (!inTty_ || mode == mode_) return 0;
    // Until now the terminal turned RETURN into a line feed.
    const bool returnWasLineFeed = mode == Mode::kKey && (mode_ == Mode::kLine || (saved_.c_iflag & ICRNL) != 0);
    struct termios modes = saved_;
    if (mode == Mode::kLine) {
      modes.c_lflag |= ICANON | ECHO;
      modes.c_iflag |= ICRNL;
    } else {
      modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      modes.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR));
      modes.c_cc[VMIN] = 1;
      modes.c_cc[VTIME] = 0;
    }
    gTerminalChanged = 1;
    if (::tcsetattr(in_, TCSANOW, &modes) != 0) return errno;
    mode_ = mode;
    return returnWasLineFeed ? takeTypedAhead() : 0;
  }

  // Takes in what was typed ahead while lines were read, so that a RETURN
  // among it, which the line mode made a line feed, is a RETURN key again.
  // In line mode a line feed could only be RETURN or Ctrl-J, and both ended
  // a line there. What is typed from now on is left as it comes.
  int takeTypedAhead() {
    if (ended_) return 0;
    bool readable = false;
    if (const int error = pollIn(0, readable); error != 0 || !readable) return error;
    if (pos_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + pos_, len_ - pos_);
      len_ -= pos_;
      pos_ = 0;
    }
    const std::size_t first = len_;
    if (first == buffer_.size()) return 0;
    ssize_t n;
    do {
      n = ::read(in_, buffer_.data() + first, buffer_.size() - first);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    if (n == 0) ended_ = true;
    len_ += static_cast<std::size_t>(n);
    for (std::size_t k = first; k < len_; ++k) {
      if (buffer_[k] == '\n') buffer_[k] = '\r';
    }
    return 0;
  }

  // The rest of an escape sequence: CSI (ESC [ ... final byte), SS3 (ESC O
  // x) or ESC with one more key. A lone ESC is the escape key itself.
  int readSequenceTail(int& key) {
    key = 0x1B;
    int next = 0;
    if (peekByte(kSequenceGapMs, next) != 0) return 0;
    ++pos_;
    key = kKeySequence;
    if (next == '[') {
      for (int i = 0; i < 16; ++i) {
        int b = 0;
        if (peekByte(kSequenceGapMs, b) != 0) break;
        ++pos_;
        if (b >= 0x40 && b <= 0x7E) break;
      }
    } else if (next == 'O') {
      int b = 0;
      if (peekByte(kSequenceGapMs, b) == 0) ++pos_;
    }
    return 0;
  }

  // Drops what is left of the line whose first byte was taken as a key:
  // waiting for its end when block is set, else only what has arrived.
  int discardRestOfLine(bool block) {
    while (discarding_) {
      if (pos_ == len_) {
        if (ended_) break;
        if (!block) {
          bool readable = false;
          if (const int error = pollIn(0, readable); error != 0 || !readable) return error;
        }
        const int result = fill();
        if (result == kEnd) break;
        if (result != 0) return result;
      }
      if (buffer_[pos_++] == '\n') discarding_ = false;
    }
    discarding_ = false;
    return 0;
  }

  // One line from the input, without its end; kEnd when input ended first.
  int takeLine(std::string& line) {
    line.clear();
    if (const int error = discardRestOfLine(true); error != 0) return error;
    bool any = false;
    for (;;) {
      int byte = 0;
      const int result = nextByte(-1, byte);
      if (result == kEnd && any) break;
      if (result != 0) return result;
      any = true;
      if (byte == '\n') break;
      // A terminal turns RETURN into LF in line mode; a CR here was typed
      // ahead while keys were read, where RETURN stays CR.
      if (byte == '\r' && inTty_) break;
      // One more than kept, so that a CR before the line end can be dropped.
      if (line.size() <= kMaxLine) line.push_back(static_cast<char>(byte));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLine) line.resize(kMaxLine);
    return 0;
  }

  // The next input byte, waiting at most timeoutMs (-1: as long as it
  // takes). Returns 0, kEnd, ETIMEDOUT, or the errno value of the failure.
  int nextByte(int timeoutMs, int& byte) {
    const int result = peekByte(timeoutMs, byte);
    if (result == 0) ++pos_;
    return result;
  }

  int peekByte(int timeoutMs, int& byte) {
    if (pos_ == len_) {
      if (ended_) return kEnd;
      if (timeoutMs >= 0) {
        bool readable = false;
        if (const int error = pollIn(timeoutMs, readable); error != 0) return error;
        if (!readable) return ETIMEDOUT;
      }
      if (const int result = fill(); result != 0) return result;
    }
    byte = static_cast<unsigned char>(buffer_[pos_]);
    return 0;
  }

  int pollIn(int timeoutMs, bool& readable) {
    pollfd fd{in_, POLLIN, 0};
    int n;
    do {
      n = ::poll(&fd, 1, timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    readable = n > 0;
    return 0;
  }

  // Reads what is there into the empty buffer. Blocks when nothing is.
  int fill() {
    ssize_t n;
    do {
      n = ::read(in_, buffer_.data(), buffer_.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
    if (n == 0) {
      ended_ = true;
      return kEnd;
    }
    return 0;
  }

  int in_;
  int out_;
  int err_;
  bool inTty_;
  bool outTty_;
  bool ended_ = false;       // input reached its end; it is not watched any more
  bool discarding_ = false;  // the rest of a key's line is still to be dropped
  int deadWakeFd_ = -1;
  Mode mode_ = Mode::kOriginal;
  struct termios saved_ {};
  std::array<char, 4096> buffer_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

}  // namespace

std::unique_ptr<Console> makePosixConsole(int inFd, int outFd, int errFd) {
  return std::make_unique<PosixConsole>(inFd, outFd, errFd);
}

void installConsoleBreak() {
  struct sigaction action {};
  action.sa_handler = onConsoleBreak;
  sigfillset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(signal, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace quorvel
