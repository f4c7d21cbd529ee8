// KISS framing and the per-client queue it goes through.

#include "output/kiss_frame.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "output/byte_queue.h"

namespace quorvel {

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(KissFrame, EscapesFendAndFescAndPutsThePortInTheCommandByte) {
  struct Case {
    std::string_view name;
    std::uint8_t channel;
    Bytes frame;
    Bytes kiss;
  };
  const Case kCases[] = {
      {"plain", 1, {0x41, 0x42}, {0xC0, 0x00, 0x41, 0x42, 0xC0}},
      {"FEND and FESC in the data",
       1,
       {0xC0, 0xDB, 0xDC, 0xDD},
       {0xC0, 0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0xDC, 0xDD, 0xC0}},
      {"channel 2 is port 1", 2, {0x01}, {0xC0, 0x10, 0x01, 0xC0}},
      // Port 12's command byte is FEND itself.
      {"port 12", 13, {0x01}, {0xC0, 0xDB, 0xDC, 0x01, 0xC0}},
      {"empty frame", 1, {}, {0xC0, 0x00, 0xC0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes out{0x99};  // replaced, not appended to
    kiss::encodeDataFrame(c.channel, c.frame, out);
    EXPECT_EQ(out, c.kiss);
  }
}

TEST(ByteQueue, TakesWholeMessagesOnlyAndKeepsOrderAcrossTheWrap) {
  ByteQueue q(8);
  EXPECT_TRUE(q.push(Bytes{1, 2, 3, 4, 5}));
  EXPECT_FALSE(q.push(Bytes{6, 7, 8, 9}));  // does not fit: nothing of it goes in
  EXPECT_EQ(q.size(), 5u);
  q.pop(4);
  EXPECT_TRUE(q.push(Bytes{6, 7, 8, 9, 10, 11, 12}));  // runs over the end of the ring
  Bytes out;
  while (!q.empty()) {
    const auto piece = q.front();
    out.insert(out.end(), piece.begin(), piece.end());
    q.pop(piece.size());
  }
  EXPECT_EQ(out, (Bytes{5, 6, 7, 8, 9, 10, 11, 12}));
}

}  // namespace

}  // namespace quorvel
