/*
 * Runs the complete program flow against fakes: the start-up dialogue, the set-up of port and log,
 * the loop that hands queued intervals to the receiver, and the shutdown. A harness joins a
 * scripted console, in-memory files, a fixed clock, a ring, a capture and a receiver, and the
 * tests judge the result by exit code, console text, log text and the recorded order of events.
 * Hooks on the fakes act in the middle of a run, for instance when it sleeps or checks the capture
 * for failure. A script therefore has to bring about the end of the run itself, by a RETURN key,
 * by an error or by input that runs out.
 */
#include "run/run_control.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/fakes.h"
#include "support/run_fakes.h"
#include "support/scripted_console.h"

namespace quorvel {

namespace {

// The order of the members matters: they are initialised as declared, and log takes files and
// clock while captures takes ring, so those have to come first.
struct Harness {
  ScriptedConsole console;
  MemoryLogFiles files;
  FixedClock clock;
  LogStream log{files, clock};
  IntervalRing ring;
  ScriptedCaptures captures{ring};
  RecordingReceiver receiver;
  std::vector<std::string> events;

  Harness() {
    // Capture and receiver append to the same vector, which makes the order of calls across the
    // two of them checkable, not just the order within one.
    captures.capture.events = &events;
    receiver.events = &events;
  }
  // The control object is gone when this returns. A test that wants to ask it something
  // afterwards, such as the log name, builds its own from the same members.
  int run() {
    RunControl control({console, log, receiver, ring, captures});
    return control.run();
  }
};

// These texts are compared byte for byte. A prompt ends without a line break because the echoed
// answer follows on the same line, and the later prompts open with their own CR LF.
const std::string kBanner = "[clear]Quorvel 1.00 by Ysmer\r\n\r\nCOM 1 or 2 ? ";
const std::string kMenu =
    "\r\nPacket type:\r\n"
    "1.  HF packet.  700 Hz center, +/- 100 Hz dev.\r\n"
    "2. VHF packet. 1700 Hz center, +/- 400 Hz dev.\r\n"
    "3. VHF packet. 1700 Hz center, +/- 500 Hz dev.\r\n"
    "1/2/3 ? ";
const std::string kBadPrompt = "\r\nLog bad packets (y/n) ? ";
const std::string kNamePrompt = "\r\nLog file name [CR = log to console] ? ";
const std::string kPress = "Press RETURN to terminate\r\n";
const std::string kWillLog = "will log packets with bad CRC\r\n";
const std::string kWillNot = "will _not_ log bad packets\r\n";
const std::string kUnrecognized = " unrecognized answer... will not log bad packets\r\n";

// The screen of a dialogue that reaches the run; echoes include their CR LF.
std::string fullDialogue(const std::string& portEcho, const std::string& modeEcho, const std::string& badLine,
                         const std::string& nameEcho) {
  // Typed lines are echoed, but the y/n key is not: badLine, the program's reaction to the key,
  // follows that prompt directly.
  return kBanner + portEcho + kMenu + modeEcho + kBadPrompt + badLine + kNamePrompt + nameEcho + kPress;
}

const std::string kLongName = "dir_with_a_rather_long_name_here/sub/run.log";

// An unsupported port or mode is a regular end with exit code 0, whereas an answer that is no
// number, a number out of range or input that runs out gives 1 and a message. A number may be
// followed by a blank and other text, so "2 abc" is 2 but "2abc" is refused; "+003" is 3, and
// blank lines are echoed and asked past.
TEST(RunControl, DialogueTranscriptsAndExitCodes) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<int> keys;
    int exitCode;
    std::string transcript;
    std::string errors;
    std::uint8_t logBadFrames;  // checked when the run started
    std::string logName;        // empty: the run never started
  };
  // For the rows that reach the run, the last key is the RETURN that ends it. Rows that stop
  // earlier script no more input than the dialogue consumes.
  const Case kCases[] = {
      {"COM0", {"0"}, {}, 0, kBanner + "0\r\nCOM0 not supported\r\n", "", 0, ""},
      {"COM3", {"3"}, {}, 0, kBanner + "3\r\nCOM3 not supported\r\n", "", 0, ""},
      {"COM-1", {"-1"}, {}, 0, kBanner + "-1\r\nCOM-1 not supported\r\n", "", 0, ""},
      {"lowest 16-bit number is a port number, not an error",
       {"-32768"},
       {},
       0,
       kBanner + "-32768\r\nCOM-32768 not supported\r\n",
       "",
       0,
       ""},
      {"mode 4", {"1", "4"}, {}, 0, kBanner + "1\r\n" + kMenu + "4\r\nNot supported mode\r\n", "", 0, ""},
      {"mode 0", {"2", "0"}, {}, 0, kBanner + "2\r\n" + kMenu + "0\r\nNot supported mode\r\n", "", 0, ""},
      {"2 abc selects COM2",
       {"2 abc", "+003", "run.log"},
       {'y', kKeyReturn},
       0,
       fullDialogue("2 abc\r\n", "+003\r\n", kWillLog, "run.log\r\n"),
       "",
       1,
       "run.log"},
      {"2abc", {"2abc"}, {}, 1, kBanner + "2abc\r\n", "quorvel: the answer \"2abc\" is not a number\r\n", 0, ""},
      {"lone minus", {"-"}, {}, 1, kBanner + "-\r\n", "quorvel: the answer \"-\" is not a number\r\n", 0, ""},
      {"40000 does not wrap",
       {"40000"},
       {},
       1,
       kBanner + "40000\r\n",
       "quorvel: the answer \"40000\" is out of range (-32768 to 32767)\r\n",
       0,
       ""},
      {"many digits",
       {"1", "99999999999999999999"},
       {},
       1,
       kBanner + "1\r\n" + kMenu + "99999999999999999999\r\n",
       "quorvel: the answer \"99999999999999999999\" is out of range (-32768 to 32767)\r\n",
       0,
       ""},
      {"empty lines before a number",
       {"", "   ", " 1", "", "\t2", "run.log"},
       {'n', kKeyReturn},
       0,
       fullDialogue("\r\n   \r\n 1\r\n", "\r\n\t2\r\n", kWillNot, "run.log\r\n"),
       "",
       0,
       "run.log"},
      {"Y",
       {"1", "1", "a.log"},
       {'Y', kKeyReturn},
       0,
       fullDialogue("1\r\n", "1\r\n", kWillLog, "a.log\r\n"),
       "",
       1,
       "a.log"},
      {"N",
       {"1", "1", "a.log"},
       {'N', kKeyReturn},
       0,
       fullDialogue("1\r\n", "1\r\n", kWillNot, "a.log\r\n"),
       "",
       0,
       "a.log"},
      {"RETURN at y/n",
       {"1", "1", "a.log"},
       {kKeyReturn, kKeyReturn},
       0,
       fullDialogue("1\r\n", "1\r\n", kUnrecognized, "a.log\r\n"),
       "",
       0,
       "a.log"},
      {"other key at y/n",
       {"1", "1", "a.log"},
       {'x', kKeyReturn},
       0,
       fullDialogue("1\r\n", "1\r\n", kUnrecognized, "a.log\r\n"),
       "",
       0,
       "a.log"},
      {"cursor key at y/n",
       {"1", "1", "a.log"},
       {kKeySequence, kKeyReturn},
       0,
       fullDialogue("1\r\n", "1\r\n", kUnrecognized, "a.log\r\n"),
       "",
       0,
       "a.log"},
      {"long name kept whole",
       {"1", "1", kLongName},
       {'n', kKeyReturn},
       0,
       fullDialogue("1\r\n", "1\r\n", kWillNot, kLongName + "\r\n"),
       "",
       0,
       kLongName},
      {"name with blanks kept as typed",
       {"1", "1", " my log "},
       {'n', kKeyReturn},
       0,
       fullDialogue("1\r\n", "1\r\n", kWillNot, " my log \r\n"),
       "",
       0,
       " my log "},
      {"empty name is the console",
       {"1", "1", ""},
       {'n', kKeyReturn},
       0,
       fullDialogue("1\r\n", "1\r\n", kWillNot, "\r\n"),
       "",
       0,
       "con"},
      {"input ends at a number",
       {"1"},
       {},
       1,
       kBanner + "1\r\n" + kMenu,
       "quorvel: the console's input ended before the answer\r\n",
       0,
       ""},
      {"input ends at the key",
       {"1", "2"},
       {},
       1,
       kBanner + "1\r\n" + kMenu + "2\r\n" + kBadPrompt,
       "quorvel: the console's input ended before the answer\r\n",
       0,
       ""},
      {"input ends at the name",
       {"1", "2"},
       {'y'},
       1,
       kBanner + "1\r\n" + kMenu + "2\r\n" + kBadPrompt + kWillLog + kNamePrompt,
       "quorvel: the console's input ended before the answer\r\n",
       0,
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.console.lines.assign(c.lines.begin(), c.lines.end());
    h.console.keys.assign(c.keys.begin(), c.keys.end());
    // Built here and not through Harness::run, because logName() is asked after the run.
    RunControl control({h.console, h.log, h.receiver, h.ring, h.captures});
    EXPECT_EQ(control.run(), c.exitCode);
    EXPECT_EQ(h.console.transcript, c.transcript);
    EXPECT_EQ(h.console.errors, c.errors);
    // The row with an empty file name does not land here: it expects "con", the name the control
    // reports for the console.
    if (c.logName.empty()) {
      // Early ends and errors in the dialogue touch neither log nor capture.
      EXPECT_TRUE(h.events.empty());
      EXPECT_TRUE(h.files.files.empty());
      EXPECT_TRUE(h.files.consoleFile.text.empty());
      continue;
    }
    EXPECT_EQ(control.logName(), c.logName);
    EXPECT_EQ(h.receiver.logBadFrames, c.logBadFrames);
    const std::string& log = c.logName == "con" ? h.files.consoleFile.text : h.files.file(c.logName).text;
    // This line is written at the end of a run, so finding it shows that the run was closed
    // properly; the counters are zero because no interval was scripted.
    EXPECT_NE(log.find("0 total frames received and 0 good ones + 0 CRC errors\r\n"), std::string::npos);
    EXPECT_EQ(h.files.files.size(), c.logName == "con" ? 0U : 1U);
  }
}

// The half-bit values can be checked by hand at 1193350 ticks per second: 300 baud has 600 half
// bits a second, 1988.9 or 1989 ticks, and 1200 baud has 2400, 497.2 or 497 ticks. Modes 2 and 3
// differ in the delay alone, 877 against 527.
TEST(RunControl, PortsAndModesReachCaptureAndReceiver) {
  struct Case {
    const char* port;
    const char* mode;
    PortConfig config;
    DemodTiming timing;
  };
  const Case kCases[] = {
      {"1", "1", kCom1, {2983, 3410, 1989}},
      {"2", "2", kCom2, {877, 1053, 497}},
      {"1", "3", kCom1, {527, 1053, 497}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("COM") + c.port + " mode " + c.mode);
    Harness h;
    h.console.lines = {c.port, c.mode, "x.log"};
    h.console.keys = {'n', kKeyReturn};
    ASSERT_EQ(h.run(), 0);
    // Exactly one capture is opened per run; the fatal check also guards the index below.
    ASSERT_EQ(h.captures.ports.size(), 1U);
    EXPECT_EQ(h.captures.ports[0].basePort, c.config.basePort);
    EXPECT_EQ(h.captures.ports[0].picMask, c.config.picMask);
    EXPECT_EQ(h.captures.ports[0].vectorNumber, c.config.vectorNumber);
    EXPECT_EQ(h.receiver.timing.delayTicks, c.timing.delayTicks);
    EXPECT_EQ(h.receiver.timing.windowTicks, c.timing.windowTicks);
    EXPECT_EQ(h.receiver.timing.halfBitTicks, c.timing.halfBitTicks);
  }
}

// Answers port 2, mode 3, the name and 'y', but leaves out the RETURN that ends a run. The caller
// adds it to the keys, pushes it from onWait, or lets the run fail.
void answerUpToTheRun(Harness& h, const char* name = "run.log") {
  h.console.lines = {"2", "3", name};
  h.console.keys = {'y'};
}

TEST(RunControl, StartUpOrderAndAClearedRing) {
  Harness h;
  answerUpToTheRun(h);
  h.console.keys.push_back(kKeyReturn);
  std::string logAtTimer;
  // Takes a copy of the log at the moment the timer is set up, since after the run the file
  // already holds its start and stop lines.
  h.captures.capture.onTimer = [&] { logAtTimer = h.files.file("run.log").text; };
  // Left over from an earlier run: must not reach the receiver.
  h.ring.push(1);
  h.ring.push(2);
  // 0 and 32767 are the ends of the interval range and must arrive unchanged, in order, with the
  // two stale entries gone.
  h.captures.capture.burst = {100, 0, 32767};
  ASSERT_EQ(h.run(), 0);
  EXPECT_EQ(h.events, (std::vector<std::string>{"timer", "uart", "init", "start", "stop"}));
  // The port is set up before the log is opened: one that cannot be used
  // leaves no start line without a stop line.
  EXPECT_EQ(logAtTimer, "");
  EXPECT_EQ(h.receiver.intervals, (std::vector<Tick>{100, 0, 32767}));
}

TEST(RunControl, ReturnWhileIntervalsAreQueuedDrainsThemFirst) {
  Harness h;
  answerUpToTheRun(h);
  h.console.keys.push_back(kKeyReturn);  // already waiting when the run starts
  // The values count up from 0, so a size of 5000 with 4999 at the back shows that the tail of the
  // queue was not cut off by the waiting key.
  for (int i = 0; i < 5000; ++i) h.captures.capture.burst.push_back(static_cast<Tick>(i));
  // The counters are printed as the receiver gives them; they need not add up, as 9 + 2 is not 12
  // here.
  h.receiver.totals = {12, 9, 2};
  ASSERT_EQ(h.run(), 0);
  EXPECT_EQ(h.receiver.intervals.size(), 5000U);
  EXPECT_EQ(h.receiver.intervals.back(), 4999);
  // With RETURN already there the run finishes the queue and ends without sleeping once.
  EXPECT_EQ(h.console.waits, 0);
  EXPECT_EQ(h.files.file("run.log").text,
            "\r\nStarted logging on 1994-03-05 at 14:03:27\r\n"
            "12 total frames received and 9 good ones + 2 CRC errors\r\n"
            "Stopped logging on 1994-03-05 at 14:03:27\r\n");
}

TEST(RunControl, OtherKeysAreDroppedAndTheRunGoesOn) {
  Harness h;
  answerUpToTheRun(h);
  // A cursor key, escape and even a line feed are not RETURN, so none of them may end the run.
  h.console.keys.insert(h.console.keys.end(), {'x', kKeySequence, 27, '\n'});
  h.captures.capture.burst = {1, 2};
  // The first sleep brings more intervals, the second RETURN.
  h.console.onWait = [&] {
    // The wait counter already includes the current sleep when the hook runs, so the first call
    // sees 1.
    if (h.console.waits == 1) {
      h.ring.push(3);
      h.ring.push(4);
    } else {
      h.console.keys.push_back(kKeyReturn);
    }
  };
  ASSERT_EQ(h.run(), 0);
  EXPECT_EQ(h.receiver.intervals, (std::vector<Tick>{1, 2, 3, 4}));
  EXPECT_EQ(h.console.waits, 2);
}

// Transitions that a full ring lost get one console line per episode, and
// their count at the end of the run; the log keeps its format.
TEST(RunControl, LostTransitionsAreToldOncePerEpisodeAndCountedAtTheEnd) {
  // The loss counter is cumulative. It grows to 5 and 7 at consecutive sleeps, which is one
  // episode; it stands at 7, which closes that episode; then it grows to 9, which opens a second.
  // Hence two episode lines and a final count of 9, not the sum of the readings.
  Harness h;
  answerUpToTheRun(h);
  // At each sleep the capture has lost this many so far (and pushed one
  // interval, so the ring was not empty all along); then RETURN.
  const std::vector<std::uint64_t> lostAtWait = {5, 7, 7, 9};
  h.console.onWait = [&] {
    const auto wait = static_cast<std::size_t>(h.console.waits - 1);
    if (wait < lostAtWait.size()) {
      h.captures.capture.lost = lostAtWait[wait];
      h.ring.push(1);
    } else {
      // Reached at the fifth sleep, after the four readings are used up.
      h.console.keys.push_back(kKeyReturn);
    }
  };
  ASSERT_EQ(h.run(), 0);
  const std::string episode = std::string(LostTransitions::kEpisodeLine) + "\r\n";
  EXPECT_TRUE(
      h.console.transcript.ends_with(kPress + episode + episode + "9 transitions lost at a full capture ring\r\n"))
      << h.console.transcript;
  // The totals line still begins right after a line break, so no message about losses was mixed
  // into the log.
  EXPECT_NE(h.files.file("run.log").text.find("\r\n0 total frames received"), std::string::npos);
}

TEST(RunControl, FailedFrameWriteEndsTheRunWithTheLogKept) {
  Harness h;
  answerUpToTheRun(h);
  // RETURN is waiting as well, yet the failed write decides the exit code.
  h.console.keys.push_back(kKeyReturn);
  h.captures.capture.burst = {1, 2, 3, 4, 5};
  h.receiver.printFrames = &h.log;
  // The hook runs before the frame is printed, so the file starts failing with the frame of
  // interval 3: that interval is counted as received, but its line is missing from the log.
  h.receiver.onInterval = [&](Tick t) {
    if (t == 3) h.files.file("run.log").failWith = ENOSPC;
  };
  EXPECT_EQ(h.run(), 1);
  EXPECT_EQ(h.console.errors, "quorvel: cannot write log run.log: No space left on device\r\n");
  EXPECT_EQ(h.receiver.intervals.size(), 3U);  // nothing after the failed write
  // After a failed write neither totals nor a stop line follow; what was written before stays.
  EXPECT_EQ(h.files.file("run.log").text, "\r\nStarted logging on 1994-03-05 at 14:03:27\r\nframe 1\r\nframe 2\r\n");
  EXPECT_EQ(h.events.back(), "stop");  // the port is given back
}

// A run whose receiver reports an overload on its first interval.
struct OverloadRun : Harness {
  // The report writes to the harness's own console. The base class is constructed first, so the
  // console exists when this member binds to it.
  ConsoleOverloadReport overloads{console};
  OverloadRun() {
    answerUpToTheRun(*this);
    console.keys.push_back(kKeyReturn);
    captures.capture.burst = {7, 9};
    receiver.overloads = &overloads;
    // 7 is the first value of the burst, which leaves 9 to show whether the run went on
    // afterwards.
    receiver.overloadAt = 7;
  }
};

// Despite its wording the overload line does not end the run, which still returns 0. If that line
// cannot be written, however, the run stops before the next interval and reports the console
// error.
TEST(RunControl, OverloadLinesGoToTheCheckedConsole) {
  {
    OverloadRun h;
    ASSERT_EQ(h.run(), 0);
    EXPECT_TRUE(h.console.transcript.ends_with(kPress + "Fatal: Modem FIFO overloaded !\r\n")) << h.console.transcript;
  }
  {
    OverloadRun h;
    // Breaks the console once the dialogue is over, so that the overload line is the first write
    // to fail.
    h.receiver.onInterval = [&](Tick) { h.console.writeError = EPIPE; };
    EXPECT_EQ(h.run(), 1);
    EXPECT_EQ(h.console.errors, "quorvel: cannot write to the console: Broken pipe\r\n");
    EXPECT_EQ(h.receiver.intervals.size(), 1U);
  }
}

// A failure in the timer or UART step comes before the log is opened and brings no "stop" event. A
// failure at the start or later finds the log open, and the capture is stopped.
TEST(RunControl, CaptureFailuresAreReportedWithTheLogKept) {
  struct Case {
    const char* failAt;  // "" : fails while the run waits
    std::vector<std::string> events;
  };
  const Case kCases[] = {
      {"timer", {"timer"}},
      {"uart", {"timer", "uart"}},
      {"start", {"timer", "uart", "init", "start", "stop"}},
      {"", {"timer", "uart", "init", "start", "stop"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.failAt);
    Harness h;
    answerUpToTheRun(h);
    h.captures.capture.failAt = c.failAt;
    h.captures.capture.failureText = "cannot open /dev/ttyS1: No such file or directory";
    h.captures.capture.burst = {5};
    h.receiver.printFrames = &h.log;
    // No RETURN is scripted, so in the last row the run empties its queue, goes to sleep, and this
    // failure is what ends it.
    h.console.onWait = [&] { h.captures.capture.fail(); };
    EXPECT_EQ(h.run(), 1);
    EXPECT_EQ(h.console.errors, "quorvel: cannot open /dev/ttyS1: No such file or directory\r\n");
    EXPECT_EQ(h.events, c.events);
    const std::string start = "\r\nStarted logging on 1994-03-05 at 14:03:27\r\n";
    // What the capture pushed before its failure showed is decoded; a port
    // that failed to be set up left the log untouched.
    const bool started = *c.failAt == '\0' || std::string(c.failAt) == "start";
    EXPECT_EQ(h.files.file("run.log").text, started ? start + "frame 5\r\n" : "");
  }
}

// Covers an interval that arrives between the last look at the ring and the moment the failure is
// noticed. The ring has to be drained once more after the failure is seen, or interval 7 would be
// lost.
TEST(RunControl, IntervalsPushedJustBeforeACaptureFailureAreDecoded) {
  Harness h;
  answerUpToTheRun(h);
  h.captures.capture.failureText = "serial device /dev/ttyS1 disappeared during the run";
  h.receiver.printFrames = &h.log;
  bool pushed = false;
  h.captures.capture.onFailureCheck = [&] {
    // Does nothing until the capture has started, and acts a single time after that. The push
    // comes before the failure, so the interval is already queued when the failure shows.
    if (pushed || h.events.empty() || h.events.back() != "start") return;
    pushed = true;
    h.ring.push(7);
    h.captures.capture.fail();
  };
  EXPECT_EQ(h.run(), 1);
  EXPECT_EQ(h.files.file("run.log").text, "\r\nStarted logging on 1994-03-05 at 14:03:27\r\nframe 7\r\n");
}

// The port is set up by the time the log fails to open, so it has to be given back: "stop" appears
// although neither "init" nor "start" was reached.
TEST(RunControl, UnopenableLogStopsBeforeTheCaptureStarts) {
  Harness h;
  h.files.directories["logs"] = true;
  answerUpToTheRun(h, "logs");
  EXPECT_EQ(h.run(), 1);
  EXPECT_EQ(h.console.errors, "quorvel: cannot open log logs: Is a directory\r\n");
  EXPECT_EQ(h.events, (std::vector<std::string>{"timer", "uart", "stop"}));
}

// The very first write fails, so the transcript stays empty; the message still gets out because
// errors are recorded apart from it.
TEST(RunControl, FailedConsoleWriteIsReported) {
  Harness h;
  h.console.writeError = EPIPE;
  h.console.lines = {"1"};
  EXPECT_EQ(h.run(), 1);
  EXPECT_EQ(h.console.errors, "quorvel: cannot write to the console: Broken pipe\r\n");
  EXPECT_TRUE(h.console.transcript.empty());
}

}  // namespace

}  // namespace quorvel
