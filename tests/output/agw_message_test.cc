// The AGW interface's messages: requests read in any pieces, and frames as
// monitoring clients see them.

#include "output/agw_message.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "signal/ax25_frame.h"

namespace quorvel {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds one message whose announced length can differ from the data that follows it. The length
// is overwritten at offset 28, lowest byte first: 300 becomes 2C 01 00 00. This works because the
// buffer starts empty, so the header begins at index 0.
Bytes request(char kind, std::uint32_t dataLength, std::size_t dataBytes) {
  Bytes out;
  agw::appendMessage({0, kind, 0, "N0CALL", "", 0}, Bytes(dataBytes, 'x'), out);
  // The announced length, whatever data follows.
  for (int i = 0; i < 4; ++i) out[28 + i] = static_cast<std::uint8_t>(dataLength >> (8 * i));
  return out;
}

TEST(AgwRequestReader, FindsEachHeaderInAnyPiecesAndSkipsTheData) {
  Bytes stream;
  // Only the middle request carries data. If the reader skipped too little or too much of its 300
  // bytes, the third header would be read from the wrong place and the kinds would not come out as
  // RVm.
  for (const Bytes& r : {request('R', 0, 0), request('V', 300, 300), request('m', 0, 0)}) {
    stream.insert(stream.end(), r.begin(), r.end());
  }
  // One byte at a time cuts at every possible place, seven cuts headers and data at shifting
  // offsets, and the whole stream puts three requests into one piece.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, stream.size()}) {
    SCOPED_TRACE(piece);
    agw::RequestReader reader;
    std::string kinds;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      std::span<const std::uint8_t> input(stream.data() + at, std::min(piece, stream.size() - at));
      // next() moves the input past what it has used, so it is called until it asks for more; a
      // single piece may hold several requests.
      for (auto step = reader.next(input); step != agw::RequestReader::Step::kMore; step = reader.next(input)) {
        ASSERT_EQ(step, agw::RequestReader::Step::kRequest);
        kinds += reader.header().kind;
        EXPECT_EQ(reader.header().callFrom, "N0CALL");
      }
    }
    EXPECT_EQ(kinds, "RVm");
  }
}

TEST(AgwRequestReader, ALengthBeyondTheLimitIsNotTrusted) {
  agw::RequestReader reader;
  // The length is the largest that 32 bits can hold and no data follows, so the answer has to come
  // from the header alone. The header stays readable afterwards.
  const Bytes bad = request('V', 0xFFFFFFFF, 0);
  std::span<const std::uint8_t> input(bad);
  EXPECT_EQ(reader.next(input), agw::RequestReader::Step::kTooLong);
  EXPECT_EQ(reader.header().dataLength, 0xFFFFFFFFu);
}

// Joins kind, stations and text with bars, so that one string comparison covers them all. The text
// is copied by its length because it ends in a NUL.
std::string monitorText(const Bytes& frame) {
  agw::Monitored seen;
  if (!agw::describeForMonitor(frame, 0, {12, 34, 56}, seen)) return "(none)";
  return std::string(1, seen.kind) + "|" + seen.callFrom + "|" + seen.callTo + "|" +
         std::string(seen.text.begin(), seen.text.end());
}

Bytes ax25(std::string_view tnc2) {
  const Ax25Frame frame = parseFrameText(tnc2);
  // An ASSERT cannot be used in a function that returns a value, so a text that does not parse is
  // reported here and the test runs on.
  EXPECT_TRUE(frame.ok()) << frame.error;
  return frame.bytes;
}

TEST(AgwMonitor, NamesTheStationsPathAndFrameType) {
  Bytes iFrame = ax25("N0CALL>DEST:abc");
  iFrame[14] = 0x46;  // I frame, N(S) 3, N(R) 2
  Bytes rr = ax25("N0CALL>DEST:");
  // Keeps the addresses and the control byte and drops the PID, which an S frame does not have.
  rr.resize(15);
  rr[14] = 0x81;  // RR, N(R) 4
  Bytes shortField = ax25("N0CALL>DEST:x");
  // Ends inside the second address, so no end of the address field can be found.
  shortField.resize(10);
  struct Case {
    std::string_view name;
    Bytes frame;
    std::string text;
  };
  const Case kCases[] = {
      {"UI via a digipeater that repeated it", ax25("N0CALL-7>APRS,WIDE1-1*,WIDE2-1:Hello"),
       std::string(
           "U|N0CALL-7|APRS| 1:Fm N0CALL-7 To APRS Via WIDE1-1*,WIDE2-1 <UI pid=F0 Len=5 >[12:34:56]\rHello\r") +
           '\0'},
      {"I frame", iFrame,
       std::string("I|N0CALL|DEST| 1:Fm N0CALL To DEST <I S3 R2 pid=F0 Len=3 >[12:34:56]\rabc\r") + '\0'},
      {"S frame", rr, std::string("S|N0CALL|DEST| 1:Fm N0CALL To DEST <RR R4 >[12:34:56]\r") + '\0'},
      {"an address field that is not whole", shortField, "(none)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(monitorText(c.frame), c.text);
  }
}

}  // namespace

}  // namespace quorvel
