// The TNC2 and JSON lines: golden files on one set of frames (good and bad,
// digipeated paths, address fields that are not whole, bytes from 0x80 up,
// every frame class), and the promise that whatever the bytes, a JSON line
// parses as strict UTF-8 JSON and gives back the bytes it came from.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/tick.h"
#include "output/json_format.h"
#include "output/text_log_outputs.h"
#include "output/tnc2_format.h"
#include "signal/ax25_frame.h"
#include "support/fakes.h"
#include "support/golden.h"

namespace quorvel {

namespace {

const std::string kGolden = std::string(QUORVEL_GOLDEN_DIR) + "/frame_formats";

struct Fixture {
  std::vector<std::uint8_t> bytes;  // FCS included
  bool fcsOk;
};

std::vector<std::uint8_t> fromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::vector<Fixture> readFrames() {
  std::vector<Fixture> frames;
  std::istringstream in(readFile(kGolden + "/frames.txt"));
  for (std::string kind, hex; in >> kind;) {
    if (kind.starts_with("#")) {
      std::getline(in, hex);
      continue;
    }
    in >> hex;
    frames.push_back({withFcs(fromHex(hex)), kind == "good"});
  }
  return frames;
}

// The frames through one line output as a decode would hand them on: a
// second and a half apart, on two chains and two channels.
std::string logOf(LineFormat format, bool option) {
  MemoryLogFiles files;
  FixedClock clock;
  LogStream log(files, clock);
  EXPECT_TRUE(log.open("out"));
  StreamFrameClock frameClock;
  LineLogOutput output(log, format);
  output.start(frameClock, option);
  std::int64_t ticks = 0;
  std::uint8_t index = 0;
  for (const Fixture& f : readFrames()) {
    ticks += kTickRate * 3 / 2 + 1234;
    Frame frame;
    frame.bytes = f.bytes;
    frame.fcsOk = f.fcsOk;
    frame.ticks = ticks;
    frame.chain = static_cast<std::uint8_t>(index % 2);
    frame.channel = static_cast<std::uint8_t>(1 + index / 8);
    output.frameReceived(frame);
    ++index;
  }
  log.close();
  return files.file("out").text;
}

TEST(FrameFormats, GoldenTnc2AndJsonOnTheSameFrames) {
  ASSERT_GE(readFrames().size(), 10u);
  {
    SCOPED_TRACE("tnc2");
    compareGolden(kGolden + "/expected.tnc2", logOf(appendTnc2Line, true));
  }
  {
    SCOPED_TRACE("json");
    compareGolden(kGolden + "/expected.jsonl", logOf(appendJson, true));
  }
}

TEST(FrameFormats, TextEscapesKeepUtf8WholeAndNothingElse) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;  // with utf8 set
  };
  const std::vector<Case> cases = {
      {"two, three and four bytes", "\xc3\xa9\xe2\x9c\x93\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x9c\x93\xf0\x9f\x98\x80"},
      {"overlong", "\xc0\xaf\xe0\x80\xaf", "<0xc0><0xaf><0xe0><0x80><0xaf>"},
      {"surrogate", "\xed\xa0\x80", "<0xed><0xa0><0x80>"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "<0xf4><0x90><0x80><0x80>"},
      {"cut off at the end", "a\xe2\x9c", "a<0xe2><0x9c>"},
      {"a lone continuation byte", "\x80x", "<0x80>x"},
      {"control bytes, DEL, NUL", std::string("\r\n\x7f\0", 4), "<0x0d><0x0a><0x7f><0x00>"},
      {"blanks: only the last one", "  a  ", "  a <0x20>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
    std::string text;
    appendEscapedText(text, {data, c.bytes.size()}, true);
    EXPECT_EQ(text, c.text);
  }
}

TEST(FrameFormats, AnyBytesGiveValidJsonThatHoldsThem) {
  std::mt19937 random(5);
  for (int n = 0; n < 3000; ++n) {
    std::vector<std::uint8_t> content(1 + random() % 60);
    for (auto& b : content) b = static_cast<std::uint8_t>(random());
    // Half of them with a whole address field, so that the rest is parsed.
    if (n % 2 == 0 && content.size() >= 14) {
      for (std::size_t i = 0; i < 13; ++i) content[i] &= 0xFE;
      content[13] |= 1;
    }
    const std::vector<std::uint8_t> bytes = withFcs(content);
    Frame frame;
    frame.bytes = bytes;
    frame.fcsOk = n % 3 != 0;
    std::string line;
    appendJson(line, frame, 0, false);
    std::string tnc2;
    appendTnc2(tnc2, content, frame.fcsOk);
    SCOPED_TRACE(line);
    ASSERT_EQ(line.find('\n'), std::string::npos);
    // parse and dump throw on a string that is not UTF-8.
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(line));
    ASSERT_NO_THROW(static_cast<void>(nlohmann::json(tnc2).dump()));
    ASSERT_EQ(tnc2.find('\n'), std::string::npos);
    EXPECT_EQ(fromHex(j["hex"].get<std::string>()), content);
    const std::vector<std::uint8_t> info = fromHex(j["info_hex"].get<std::string>());
    ASSERT_LE(info.size(), content.size());
    EXPECT_TRUE(std::equal(info.begin(), info.end(), content.end() - static_cast<long>(info.size())));
    EXPECT_EQ(j.contains("source"), n % 2 == 0 && content.size() >= 14);
  }
}

}  // namespace

namespace {

// The FX.25 and repair fields appear only on the frames they describe, so
// every other frame's object is as it was.
TEST(JsonFormat, Fx25AndRepairFieldsOnlyWhereTheyApply) {
  struct Case {
    int fx25Corrected;
    int repairedBits;
  };
  const std::vector<std::uint8_t> bytes = withFcs(parseFrameText("N0CALL>APRS:x").bytes);
  for (const Case& c : {Case{-1, 0}, Case{0, 0}, Case{7, 0}, Case{-1, 2}}) {
    SCOPED_TRACE(std::to_string(c.fx25Corrected) + " " + std::to_string(c.repairedBits));
    Frame frame;
    frame.bytes = bytes;
    frame.fcsOk = true;
    frame.fx25Corrected = static_cast<std::int8_t>(c.fx25Corrected);
    frame.repairedBits = static_cast<std::uint8_t>(c.repairedBits);
    std::string line;
    appendJson(line, frame, 0, false);
    const nlohmann::json j = nlohmann::json::parse(line);
    EXPECT_EQ(j.value("fx25_corrected", -1), c.fx25Corrected);
    EXPECT_EQ(j.value("repaired_bits", 0), c.repairedBits);
    EXPECT_EQ(j.contains("repaired_bits"), c.repairedBits > 0);
  }
}

}  // namespace

}  // namespace quorvel
