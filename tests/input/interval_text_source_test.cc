/*
 * Writes each case's text to a file in a temporary directory, reads it back through
 * IntervalTextSource and compares the intervals and the failure text with the table. A case with a
 * bad line expects both the good intervals before it and a message that gives the file, the line
 * number and the offending text.
 */
#include "input/interval_text_source.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace quorvel {

namespace {

struct Read {
  std::vector<Tick> intervals;
  std::string failure;
};

Read readAll(const TempDir& dir, std::string_view text) {
  const std::string name = dir / "iv.txt";
  // The stream is a temporary, closed at the end of this statement, so the text is written out
  // before the source is made. Binary mode keeps CR LF as the case gives it.
  std::ofstream(name, std::ios::binary) << text;
  IntervalTextSource source(name);
  Read result;
  Tick block[3];  // small, so that lines straddle the calls
  for (std::size_t n; (n = source.read(block, 3)) > 0;)
    result.intervals.insert(result.intervals.end(), block, block + n);
  // read() gives 0 after a bad line as well as at the end of the text, so only the failure text
  // tells the two apart.
  result.failure = std::string(source.failure());
  // The table cannot know the temporary directory's path, so FILE takes its place.
  if (result.failure.starts_with(name)) result.failure.replace(0, name.size(), "FILE");
  return result;
}

TEST(IntervalTextSource, LinesCommentsAndErrors) {
  struct Case {
    std::string_view name;
    std::string text;
    std::vector<Tick> intervals;
    std::string failure;
  };
  const std::string notANumber = "is not an interval in ticks (a number from 0 to 65535)";
  const std::vector<Case> cases = {
      {"plain lines", "1\n22\n333\n4444\n0\n65535\n", {1, 22, 333, 4444, 0, 65535}, ""},
      {"blanks, comments, CR LF, no last line end", "# header\r\n\r\n  7  \r\n\t8 # eight\n   \n9", {7, 8, 9}, ""},
      {"leading zeros", "0007\n", {7}, ""},
      {"a bad line after good ones", "5\n6\nx7\n8\n", {5, 6}, "FILE:3: 'x7' " + notANumber},
      {"a sign", "+5\n", {}, "FILE:1: '+5' " + notANumber},
      {"a decimal point", "5.0\n", {}, "FILE:1: '5.0' " + notANumber},
      {"a NUL byte", std::string("5\n\0\n", 4), {5}, "FILE:2: '?' " + notANumber},
      {"too large", "65536\n", {}, "FILE:1: 65536 is above 65535, the largest interval"},
      {"a long bad line is cut in the message",
       "1\n" + std::string(100, 'z') + "\n",
       {1},
       "FILE:2: '" + std::string(40, 'z') + "' " + notANumber},
  };
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = readAll(dir, c.text);
    EXPECT_EQ(r.intervals, c.intervals);
    EXPECT_EQ(r.failure, c.failure);
  }
}

}  // namespace

}  // namespace quorvel
