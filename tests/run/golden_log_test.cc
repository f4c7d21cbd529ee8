// Whole runs in-process through the real file layer, with a fixed clock; the
// logs are compared byte for byte (CR LF included) with tests/golden/<case>/.
// QUORVEL_UPDATE_GOLDEN=1 rewrites the expected files instead.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "run/run_control.h"
#include "support/fakes.h"
#include "support/golden.h"
#include "support/run_fakes.h"
#include "support/scripted_console.h"
#include "support/temp_dir.h"

namespace quorvel {

namespace {

// Files on disk, the console in memory.
class DiskLogFiles : public LogFiles {
 public:
  // A run that logs to the console leaves its text here, so it can be compared without capturing
  // the real output.
  MemoryLogFile consoleFile;
  bool exists(const char* name) override { return posixLogFiles().exists(name); }
  LogFile* openAppend(const char* name, int& error) override { return posixLogFiles().openAppend(name, error); }
  LogFile* create(const char* name, int& error) override { return posixLogFiles().create(name, error); }
  LogFile* console() override { return &consoleFile; }
};

// One session of the program; the totals are handed to the receiver before the run and come out in
// the closing lines of the log.
struct Run {
  std::string logName;  // as answered; "" for the console
  CalendarDate today;
  TimeOfDay now;
  RunCounters totals;
};

// Every run gets its own console, clock, log stream, ring and receiver, while the files carry
// over. That is how a second run with the same name finds the log that the first one left on disk.
void runAll(const std::vector<Run>& runs, DiskLogFiles& files) {
  for (const Run& r : runs) {
    ScriptedConsole console;
    console.lines = {"1", "2", r.logName};
    // 'n' declines logging of bad packets; RETURN is already waiting, so the run ends by itself.
    console.keys = {'n', kKeyReturn};
    FixedClock clock;
    clock.today = r.today;
    clock.now = r.now;
    LogStream log(files, clock);
    auto ring = std::make_unique<IntervalRing>();
    ScriptedCaptures captures(*ring);
    RecordingReceiver receiver;
    receiver.totals = r.totals;
    RunControl control({console, log, receiver, *ring, captures});
    EXPECT_EQ(control.run(), 0) << console.errors;
  }
}

class GoldenLog : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a directory to write to.
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }

  void compare(const std::string& caseName, const std::string& actual) {
    compareGolden(std::string(QUORVEL_GOLDEN_DIR) + "/" + caseName + "/expected.log", actual);
  }

  TempDir dir_;
};

TEST_F(GoldenLog, NewFile) {
  DiskLogFiles files;
  const std::string name = dir_ / "new.log";
  runAll({{name, {1994, 3, 5}, {9, 5, 7}, {}}}, files);
  compare("new_file", readFile(name));
}

TEST_F(GoldenLog, AppendedAfterTwoRuns) {
  DiskLogFiles files;
  const std::string name = dir_ / "two.log";
  // The two runs lie three seconds apart across midnight, 23:59:58 on the 5th and 00:00:01 on the
  // 6th, so the expected file holds two dates, one-digit time fields and nonzero totals.
  runAll({{name, {1994, 3, 5}, {23, 59, 58}, {}}, {name, {1994, 3, 6}, {0, 0, 1}, {12, 9, 2}}}, files);
  compare("appended_file", readFile(name));
}

TEST_F(GoldenLog, Console) {
  DiskLogFiles files;
  runAll({{"", {2001, 12, 31}, {7, 4, 9}, {}}}, files);
  compare("console", files.consoleFile.text);
}

}  // namespace

}  // namespace quorvel
