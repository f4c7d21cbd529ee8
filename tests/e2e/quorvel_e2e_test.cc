// The shipped quorvel program, run as an operator would: under a terminal
// and with piped answers.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "support/child_process.h"
#include "support/serial_standin.h"
#include "support/temp_dir.h"

namespace quorvel {

namespace {

const std::string kProgram = std::string(QUORVEL_BIN_DIR) + "/quorvel";
// COM1 and COM2 answered by the serial stand-in, with no transitions.
const std::vector<std::string> kQuietPorts = SerialStandin{}.environment();

// The terminal turns each line feed into CR LF (its ONLCR output mode), so
// the program's CR LF reaches the screen as CR CR LF: collapse that.
std::string onScreen(std::string text) {
  for (std::size_t at; (at = text.find("\r\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

const char* const kStamp = R"(\d{4}-\d\d-\d\d at \d\d:\d\d:\d\d\r\n)";
// The log of a run that received nothing, any date and time.
const std::regex kEmptyRunLog(std::string(R"(\r\nStarted logging on )") + kStamp +
                              "0 total frames received and 0 good ones \\+ 0 CRC errors\r\n"
                              "Stopped logging on " +
                              kStamp);

class Quorvel : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp_.ok()); }

  // Answers the dialogue on the terminal up to the run.
  void dialogueOnTerminal(ChildProcess& p, const std::string& logName) {
    ASSERT_TRUE(p.start(SerialStandin::monitor(), ChildProcess::Stdio::kTerminal, dir_));
    ASSERT_TRUE(p.waitFor("COM 1 or 2 ? ")) << p.output();
    p.send("2\r");
    ASSERT_TRUE(p.waitFor("1/2/3 ? ")) << p.output();
    p.send("3\r");
    ASSERT_TRUE(p.waitFor("(y/n) ? ")) << p.output();
    // The key is read without echo, at once, without RETURN.
    ASSERT_TRUE(p.waitForModes(ICANON | ECHO, 0)) << p.output();
    p.send("y");
    ASSERT_TRUE(p.waitFor("console] ? ")) << p.output();
    p.send(logName + "\r");
    ASSERT_TRUE(p.waitFor("Press RETURN to terminate")) << p.output();
    // The run loop watches the keyboard in key mode.
    ASSERT_TRUE(p.waitForModes(ICANON | ECHO, 0)) << p.output();
  }

  TempDir tmp_;
  const std::string& dir_ = tmp_.path();
};

TEST_F(Quorvel, CompleteRunOnATerminal) {
  ChildProcess p;
  p.environment = kQuietPorts;
  dialogueOnTerminal(p, "run.log");
  // A cursor key, a function key and a letter are ignored; RETURN ends it.
  p.send("\x1b[A");
  p.send("\x1bOP");
  p.send("x");
  p.send("\r");
  EXPECT_EQ(p.waitExit(), 0) << p.output();
  const std::string screen = onScreen(p.output());
  EXPECT_EQ(screen.rfind("\x1b[H\x1b[2JQuorvel 1.00 by Ysmer\r\n", 0), 0U) << screen;
  EXPECT_NE(screen.find("Log bad packets (y/n) ? will log packets with bad CRC\r\n"), std::string::npos) << screen;
  EXPECT_TRUE(std::regex_match(readFile(dir_ + "/run.log"), kEmptyRunLog)) << readFile(dir_ + "/run.log");
  struct termios restored {};
  ASSERT_TRUE(p.modes(restored));
  EXPECT_EQ(restored.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

// Ctrl-C and Ctrl-\\ (SIGQUIT) both break off the run with the terminal
// restored.
TEST_F(Quorvel, CtrlCBreaksOffAndRestoresTheTerminal) {
  struct Case {
    std::string_view key;
    int exitCode;
  };
  for (const Case& c : {Case{"\x03", 130}, Case{"\x1c", 131}}) {
    SCOPED_TRACE(c.exitCode);
    ChildProcess p;
    p.environment = kQuietPorts;
    dialogueOnTerminal(p, "");  // the log goes to the screen
    ASSERT_TRUE(p.waitFor("Started logging on ")) << p.output();
    p.send(c.key);
    EXPECT_EQ(p.waitExit(), c.exitCode) << p.output();
    EXPECT_EQ(p.output().find("total frames"), std::string::npos);
    struct termios restored {};
    ASSERT_TRUE(p.modes(restored));
    EXPECT_EQ(restored.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
  }
}

TEST_F(Quorvel, PipedDialogue) {
  ChildProcess p;
  p.environment = kQuietPorts;
  ASSERT_TRUE(p.start(SerialStandin::monitor(), ChildProcess::Stdio::kPipes, dir_));
  // The empty last line is the RETURN that ends the run.
  p.send("2\n3\ny\nrun.log\n\n");
  p.closeInput();
  EXPECT_EQ(p.waitExit(), 0) << p.errors();
  EXPECT_EQ(p.output(),
            "Quorvel 1.00 by Ysmer\r\n\r\n"
            "COM 1 or 2 ? 2\r\n\r\n"
            "Packet type:\r\n"
            "1.  HF packet.  700 Hz center, +/- 100 Hz dev.\r\n"
            "2. VHF packet. 1700 Hz center, +/- 400 Hz dev.\r\n"
            "3. VHF packet. 1700 Hz center, +/- 500 Hz dev.\r\n"
            "1/2/3 ? 3\r\n\r\n"
            "Log bad packets (y/n) ? will log packets with bad CRC\r\n\r\n"
            "Log file name [CR = log to console] ? run.log\r\n"
            "Press RETURN to terminate\r\n");
  EXPECT_EQ(p.errors(), "");
  EXPECT_TRUE(std::regex_match(readFile(dir_ + "/run.log"), kEmptyRunLog));
}

// A log name is taken whole, however long (up to the path limit): the log
// goes where the user said, never under a cut name.
TEST_F(Quorvel, ALongLogNameIsTakenWhole) {
  const std::string folder = "dir_with_a_rather_long_name_here/sub";
  ASSERT_EQ(::mkdir((dir_ + "/dir_with_a_rather_long_name_here").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir_ + "/" + folder).c_str(), 0700), 0);
  ChildProcess p;
  p.environment = kQuietPorts;
  ASSERT_TRUE(p.start(SerialStandin::monitor(), ChildProcess::Stdio::kPipes, dir_));
  p.send("2\n3\nn\n" + folder + "/run.log\n\n");
  p.closeInput();
  EXPECT_EQ(p.waitExit(), 0) << p.errors();
  EXPECT_TRUE(std::regex_match(readFile(dir_ + "/" + folder + "/run.log"), kEmptyRunLog));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + folder + "/run"));
}

TEST_F(Quorvel, InputEndingDuringTheRunIsNotReturn) {
  ChildProcess p;
  p.environment = kQuietPorts;
  ASSERT_TRUE(p.start(SerialStandin::monitor(), ChildProcess::Stdio::kPipes, dir_));
  p.send("2\n3\ny\nrun.log\n");
  p.closeInput();
  ASSERT_TRUE(p.waitFor("Press RETURN to terminate\r\n"));
  ::usleep(500 * 1000);
  EXPECT_TRUE(p.running());
  p.signal(SIGINT);
  EXPECT_EQ(p.waitExit(), 130);
  // It slept rather than spun while nothing came.
  EXPECT_LT(p.cpuMs(), 250);
  const std::string log = readFile(dir_ + "/run.log");
  EXPECT_EQ(log.rfind("\r\nStarted logging on ", 0), 0U) << log;
  EXPECT_EQ(log.find("total frames"), std::string::npos);
}

TEST_F(Quorvel, FailuresAreReportedNotSilent) {
  struct Case {
    const char* name;
    ChildProcess::Stdio stdio;
    const char* input;
    const char* error;
  };
  const Case kCases[] = {
      {"input ends in the dialogue", ChildProcess::Stdio::kPipes, "2\n",
       "quorvel: the console's input ended before the answer\r\n"},
      {"log on a full device", ChildProcess::Stdio::kPipes, "1\n1\nn\n/dev/full\n\n",
       "quorvel: cannot write log /dev/full: No space left on device\r\n"},
      {"log in a missing directory", ChildProcess::Stdio::kPipes, "1\n1\nn\nno/such.log\n\n",
       "quorvel: cannot open log no/such.log: No such file or directory\r\n"},
      {"closed standard output", ChildProcess::Stdio::kClosedStdout, "1\n1\nn\n\n\n",
       "quorvel: cannot write to the console: Broken pipe\r\n"},
  };
  struct stat st {};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.input).find("/dev/full") != std::string::npos && ::stat("/dev/full", &st) != 0) {
      continue;
    }
    ChildProcess p;
    p.environment = kQuietPorts;
    ASSERT_TRUE(p.start(SerialStandin::monitor(), c.stdio, dir_));
    p.send(c.input);
    p.closeInput();
    EXPECT_EQ(p.waitExit(), 1);
    EXPECT_EQ(p.errors(), c.error);
  }
}

TEST_F(Quorvel, APortThatCannotBeOpenedLeavesNoLog) {
  // Not a name the stand-in answers to, and no such device: the port is
  // tried before the log is opened, so no start line is left without a stop.
  ChildProcess p;
  p.environment = kQuietPorts;
  ASSERT_TRUE(
      p.start({std::string(QUORVEL_BIN_DIR) + "/quorvel", "--com1", "/dev/ttyQV7"}, ChildProcess::Stdio::kPipes, dir_));
  p.send("1\n3\nn\nrun.log\n");
  p.closeInput();
  EXPECT_EQ(p.waitExit(), 1);
  EXPECT_NE(p.errors().find("/dev/ttyQV7"), std::string::npos) << p.errors();
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/run.log"));
}

TEST_F(Quorvel, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* outputStart;
    const char* errors;
  };
  const Case kCases[] = {
      {{"--help"}, 0, "Usage: quorvel [options]\n", ""},
      {{"--version"}, 0, "quorvel 1.0.0\n", ""},
      {{"-x"}, 2, "", "quorvel: The following argument was not expected: -x (see quorvel --help)\n"},
      {{"more"}, 2, "", "quorvel: The following argument was not expected: more (see quorvel --help)\n"},
      {{"--com1"}, 2, "", "quorvel: --com1: 1 required TEXT missing (see quorvel --help)\n"},
      {{"--com2", ""}, 2, "", "quorvel: --com2: the device is empty (see quorvel --help)\n"},
      {{"--com1", "/dev/ttyQV1", "--com3", "/dev/ttyQV3"},
       2,
       "",
       "quorvel: The following arguments were not expected: /dev/ttyQV3 --com3 (see quorvel --help)\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> argv{kProgram};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess p;
    p.environment = kQuietPorts;
    ASSERT_TRUE(p.start(argv, ChildProcess::Stdio::kPipes, dir_));
    EXPECT_EQ(p.waitExit(), c.exitCode);
    EXPECT_EQ(p.output().rfind(c.outputStart, 0), 0U) << p.output();
    if (*c.outputStart == '\0') {
      EXPECT_EQ(p.output(), "");
    }
    EXPECT_EQ(p.errors(), c.errors);
  }
}

}  // namespace

}  // namespace quorvel
