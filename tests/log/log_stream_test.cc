/*
 * Writes through a LogStream into files kept in memory, with a fixed clock, and compares the exact
 * text that arrives. The tests cover number padding, the totals line, date and time, opening old
 * and new logs, failures, and text too long for the buffer. Written text is looked at only after
 * flush() or close(), since the stream may still hold it before that.
 */
#include "log/log_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "log/log_lines.h"
#include "support/fakes.h"

namespace quorvel {

namespace {

// The log is built from the files and the clock, so it is declared after them: members are
// initialized in this order and destroyed in reverse.
struct LogFixture {
  MemoryLogFiles files;
  FixedClock clock;
  LogStream log{files, clock};
};

TEST(LogStream, WriteIntPadsOnTheLeft) {
  struct Case {
    std::int32_t value;
    std::uint16_t width;
    std::string text;
  };
  // The width is a minimum and the sign counts towards it: -5 in width 3 gets one blank, while
  // 123456 in width 2 is printed whole. INT32_MIN has no positive counterpart in 32 bits, so
  // negating it before taking its digits would overflow.
  const Case kCases[] = {
      {0, 0, "0"},
      {-5, 0, "-5"},
      {1994, 4, "1994"},
      {7, 4, "   7"},
      {12, 0, "12"},
      {-5, 3, " -5"},
      {INT32_MIN, 0, "-2147483648"},
      {123456, 2, "123456"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.value) + " width " + std::to_string(c.width));
    LogFixture f;
    ASSERT_TRUE(f.log.open("con"));
    f.log.writeInt(c.value, c.width);
    ASSERT_TRUE(f.log.flush());
    EXPECT_EQ(f.files.consoleFile.text, c.text);
  }
}

// The totals line is the monitor's as long as no frame was repaired.
TEST(LogLines, TotalsLineTellsRepairsOnly) {
  struct Case {
    RunCounters counters;
    std::string text;
  };
  // The counters are printed as given and need not add up: 9 good and 2 bad stand beside a total
  // of 12.
  const Case kCases[] = {
      {{12, 9, 2, 0}, "12 total frames received and 9 good ones + 2 CRC errors\r\n"},
      {{12, 9, 2, 3}, "12 total frames received and 9 good ones + 2 CRC errors (3 good ones repaired)\r\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    LogFixture f;
    ASSERT_TRUE(f.log.open("con"));
    writeTotalsLine(f.log, c.counters);
    ASSERT_TRUE(f.log.flush());
    EXPECT_EQ(f.files.consoleFile.text, c.text);
  }
}

TEST(LogStream, DateAndTimeHaveLeadingZeros) {
  LogFixture f;
  // Month, day, hour, minute and second all have one digit, so each needs its zero; writeInt would
  // pad with blanks.
  f.clock.today = {1994, 3, 5};
  f.clock.now = {7, 4, 9};
  ASSERT_TRUE(f.log.open("con"));
  f.log.writeDate();
  f.log.writeChar(' ');
  f.log.writeTime();
  f.log.endLine();
  ASSERT_TRUE(f.log.close());
  EXPECT_EQ(f.files.consoleFile.text, "1994-03-05 07:04:09\r\n");
}

TEST(LogStream, OpenRuleAppendsOrCreates) {
  LogFixture f;
  f.files.file("old.log").text = "earlier\r\n";
  ASSERT_TRUE(f.log.open("old.log"));
  f.log.writeText("more");
  ASSERT_TRUE(f.log.close());
  EXPECT_EQ(f.files.file("old.log").text, "earlier\r\nmore");

  // The same stream is opened again under another name, which the close() above makes possible.
  ASSERT_TRUE(f.log.open("new.log"));
  f.log.endLine();
  ASSERT_TRUE(f.log.close());
  EXPECT_EQ(f.files.file("new.log").text, "\r\n");
}

TEST(LogStream, FailuresAreStickyAndNamed) {
  LogFixture f;
  f.files.directories["logs"] = true;
  EXPECT_FALSE(f.log.open("logs"));
  EXPECT_EQ(f.log.errorMessage(), "cannot open log logs: Is a directory");

  // An open that succeeds after one that failed lets the stream be used again, and the next
  // message names the new file.
  ASSERT_TRUE(f.log.open("full.log"));
  // Set only after the open, so that the error comes from the write.
  f.files.file("full.log").failWith = ENOSPC;
  f.log.writeText("x");
  EXPECT_FALSE(f.log.flush());
  EXPECT_TRUE(f.log.failed());
  EXPECT_EQ(f.log.errorMessage(), "cannot write log full.log: No space left on device");
}

TEST(LogStream, TextLongerThanTheBufferArrivesWhole) {
  LogFixture f;
  ASSERT_TRUE(f.log.open("con"));
  // Must stay longer than the stream's buffer, or the test no longer covers text that goes out in
  // parts.
  const std::string text(10000, 'a');
  f.log.writeText(text);
  ASSERT_TRUE(f.log.flush());
  EXPECT_EQ(f.files.consoleFile.text, text);
}

}  // namespace

}  // namespace quorvel
