#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/console.h"

namespace quorvel {

namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  void put(std::string_view text) const {
    ASSERT_EQ(::write(write, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  std::string drain() const {
    std::string text;
    const int flags = ::fcntl(read, F_GETFL);
    ::fcntl(read, F_SETFL, flags | O_NONBLOCK);
    char buffer[4096];
    for (ssize_t n; (n = ::read(read, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
  }
};

TEST(PosixConsole, PipedInputGivesKeysAndLines) {
  Pipe in;
  Pipe out;
  Pipe err;
  auto console = makePosixConsole(in.read, out.write, err.write);
  in.put("yes please\n\n \t 2 abc\r\nname with blanks   \r\nx");
  in.closeWrite();

  int key = 0;
  ASSERT_TRUE(console->readKey(key));
  EXPECT_EQ(key, 'y');  // the rest of its line is gone
  ASSERT_TRUE(console->readKey(key));
  EXPECT_EQ(key, kKeyReturn);  // an empty line
  std::int16_t number = 0;
  ASSERT_TRUE(console->readInt(number));
  EXPECT_EQ(number, 2);
  std::string text;
  ASSERT_TRUE(console->readText(10, text));
  EXPECT_EQ(text, "name with ");
  EXPECT_TRUE(console->keyWaiting());
  ASSERT_TRUE(console->readKey(key));
  EXPECT_EQ(key, 'x');  // a last line without its end still counts

  // The end of input: no key waits, and that is no error; a read is.
  EXPECT_FALSE(console->keyWaiting());
  EXPECT_FALSE(console->failed());
  console->waitForKeyOr(-1);  // returns: the ended input is not watched
  EXPECT_FALSE(console->readKey(key));
  EXPECT_EQ(console->error(), ConsoleError::kEndOfInput);

  // Line input was echoed, so the transcript reads as on a screen; keys were not.
  EXPECT_EQ(out.drain(), " \t 2 abc\r\nname with blanks   \r\n");
}

TEST(PosixConsole, PipedKeyDoesNotWaitForTheRestOfItsLine) {
  // A pipe that delivers the start of a line and then stalls: the key is
  // there at once, and the rest of the line is dropped when it comes.
  Pipe in;
  Pipe out;
  Pipe err;
  auto console = makePosixConsole(in.read, out.write, err.write);
  in.put("ab");
  ASSERT_TRUE(console->keyWaiting());
  int key = 0;
  ASSERT_TRUE(console->readKey(key));
  EXPECT_EQ(key, 'a');
  EXPECT_FALSE(console->keyWaiting());
  in.put("cd\r\n\r\n");
  ASSERT_TRUE(console->keyWaiting());
  ASSERT_TRUE(console->readKey(key));
  EXPECT_EQ(key, kKeyReturn);  // the CR LF line after "abcd"
  in.put("q");
  in.closeWrite();
  ASSERT_TRUE(console->readKey(key));
  EXPECT_EQ(key, 'q');
  EXPECT_FALSE(console->keyWaiting());
  EXPECT_FALSE(console->failed());
}

TEST(PosixConsole, WaitReturnsForTheWakeDescriptorAndDrainsIt) {
  Pipe in;
  Pipe out;
  Pipe wake;
  auto console = makePosixConsole(in.read, out.write, out.write);
  wake.put("!!");
  console->waitForKeyOr(wake.read);
  EXPECT_FALSE(console->failed());
  EXPECT_EQ(wake.drain(), "");  // read by the wait, so the next one sleeps
  EXPECT_FALSE(console->keyWaiting());
  in.put("\n");
  EXPECT_TRUE(console->keyWaiting());
}

TEST(PosixConsole, WriteToAClosedPipeIsAnError) {
  ::signal(SIGPIPE, SIG_IGN);
  Pipe in;
  Pipe out;
  out.closeRead();
  auto console = makePosixConsole(in.read, out.write, out.write);
  EXPECT_FALSE(console->writeText("hello"));
  EXPECT_EQ(console->errorMessage(), "cannot write to the console: Broken pipe");
  EXPECT_FALSE(console->endLine());  // failures stick
}

// A console on the slave side of a pseudo-terminal; the test types on the master.
struct Terminal {
  int master = -1;
  int slave = -1;
  Terminal() { ::openpty(&master, &slave, nullptr, nullptr, nullptr); }
  ~Terminal() {
    ::close(master);
    ::close(slave);
  }
  void type(std::string_view text) const {
    ASSERT_EQ(::write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  tcflag_t localModes() const {
    struct termios t {};
    ::tcgetattr(slave, &t);
    return t.c_lflag & (ICANON | ECHO);
  }
};

TEST(PosixConsole, TerminalKeysOfSeveralBytesAreOneKey) {
  // A read that waits for input never typed would block: the alarm ends the
  // test instead of letting it hang.
  ::alarm(20);
  Terminal t;
  ASSERT_GE(t.master, 0);
  const tcflag_t before = t.localModes();
  ASSERT_EQ(before, static_cast<tcflag_t>(ICANON | ECHO));
  {
    auto console = makePosixConsole(t.slave, t.slave, t.slave);
    EXPECT_FALSE(console->keyWaiting());
    EXPECT_EQ(t.localModes(), 0U);  // keys: no line editing, no echo
    t.type(
        "\x1b[A"
        "\x1b[15~"
        "\x1bOP"
        "\xc3\xa9"
        "q\r");
    const int kExpected[] = {kKeySequence, kKeySequence, kKeySequence, kKeySequence, 'q', kKeyReturn};
    for (int expected : kExpected) {
      int key = 0;
      ASSERT_TRUE(console->readKey(key));
      EXPECT_EQ(key, expected);
    }
    // An answer typed ahead of its question, while keys were read.
    t.type("yab\r");
    int typedKey = 0;
    ASSERT_TRUE(console->readKey(typedKey));
    EXPECT_EQ(typedKey, 'y');
    std::string ahead;
    ASSERT_TRUE(console->readText(40, ahead));
    EXPECT_EQ(ahead, "ab");

    // RETURN typed ahead of the keys, while a line was read: the line mode
    // made it a line feed, but it is still RETURN.
    t.type("run.log\r\r");
    ASSERT_TRUE(console->readText(40, ahead));
    EXPECT_EQ(ahead, "run.log");
    int returnKey = 0;
    ASSERT_TRUE(console->readKey(returnKey));
    EXPECT_EQ(returnKey, kKeyReturn);

    // A lone escape key, with nothing behind it.
    t.type("\x1b");
    int key = 0;
    ASSERT_TRUE(console->readKey(key));
    EXPECT_EQ(key, 0x1B);

    // Line input goes back to the terminal's own line mode and echo; the
    // operator types once the question is asked.
    std::thread typist([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      t.type("  -17 rest\r");
    });
    std::int16_t number = 0;
    const bool read = console->readInt(number);
    typist.join();
    ASSERT_TRUE(read);
    EXPECT_EQ(number, -17);
    EXPECT_EQ(t.localModes(), static_cast<tcflag_t>(ICANON | ECHO));
    ASSERT_TRUE(console->keyWaiting() == false);
  }
  EXPECT_EQ(t.localModes(), before);  // restored when the console goes
  ::alarm(0);
}

}  // namespace

}  // namespace quorvel
