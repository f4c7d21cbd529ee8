// What an attacker can send, through the shipped programs: frames from the
// air, files and pipes made to hurt the decoder, and a disk that fills.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "signal/afsk_generator.h"
#include "signal/afsk_signal.h"
#include "signal/ax25_frame.h"
#include "support/tool_test.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// An AX.25 address of six characters as they are, shifted as on the air.
void appendAddress(Bytes& frame, const std::string& call, bool last) {
  for (std::size_t i = 0; i < 6; ++i) frame.push_back(static_cast<std::uint8_t>((i < call.size() ? call[i] : ' ') << 1));
  frame.push_back(last ? 0x61 : 0x60);
}

// The interval file of frames (their FCS made here) in mode 3.
void writeIntervals(const std::string& path, const std::vector<Bytes>& contents) {
  std::vector<Bytes> frames;
  for (const Bytes& c : contents) frames.push_back(withFcs(c));
  std::ofstream out(path);
  for (Tick t : afskIntervals(*afskTonesForMode(3), transmissionBursts(frames, {}), {}, {})) out << t << "\n";
}

class HostileInput : public ToolTest {};

TEST_F(HostileInput, ControlCharactersInAddressesAreEscapedInTheMonitorsHeader) {
  Bytes hostile;
  appendAddress(hostile, "\r\n\x1b[2J", false);
  appendAddress(hostile, "N0#ALL", true);
  hostile.insert(hostile.end(), {0x03, 0xF0, 'h', 'i'});
  Bytes plain;
  appendAddress(plain, "APRS", false);
  appendAddress(plain, "N0CALL", true);
  plain.insert(plain.end(), {0x03, 0xF0, 'o', 'k'});
  writeIntervals(path("iv.txt"), {hostile, plain});
  ASSERT_EQ(run(decode() + " --intervals iv.txt --clock stream -o run.log"), 0) << errors();
  const std::vector<std::string> lines = textLines(readFile(path("run.log")));
  ASSERT_EQ(lines.size(), 8u) << readFile(path("run.log"));
  // The escapes as in a data line; the ordinary frame as it always was.
  EXPECT_EQ(lines[2], "00:00:00 => #0D#0A#1B[2J-0  N0##ALL-0    Ctrl:03 Pid:F0");
  EXPECT_EQ(lines[3], " Data: hi");
  EXPECT_EQ(lines[4].substr(8), " => APRS  -0  N0CALL-0    Ctrl:03 Pid:F0");
  EXPECT_EQ(lines[5], " Data: ok");
}

TEST_F(HostileInput, AWavHeaderOfManyEmptyChunksOnAPipeIsWalkedOnce) {
  ASSERT_EQ(run("echo 'N0CALL>APRS:behind the chunks' | " + gen() + " --lead-in 0.2 --wav plain.wav -"), 0) << errors();
  std::string wav = readFile(path("plain.wav"));
  const std::size_t data = wav.find("data");
  ASSERT_NE(data, std::string::npos);
  // 128,000 empty LIST chunks before the sound data: a megabyte of header,
  // read from the pipe a chunk at a time.
  std::string chunks;
  for (int i = 0; i < 128000; ++i) chunks += std::string("LIST\0\0\0\0", 8);
  wav.insert(data, chunks);
  const auto riff = static_cast<std::uint32_t>(wav.size() - 8);
  for (int i = 0; i < 4; ++i) wav[4 + i] = static_cast<char>(riff >> (8 * i));
  std::ofstream(path("chunks.wav"), std::ios::binary) << wav;
  // Walked again from its start after every piece, this took a quarter of
  // a minute; once, a moment. The verdict is the named file's (libsndfile
  // gives up on that many chunks).
  const int named = run(decode() + " --format tnc2 chunks.wav >named.tnc2");
  const std::string namedError = errors();
  EXPECT_EQ(run("cat chunks.wav | timeout -s KILL 10 " + decode() + " --format tnc2 - >piped.tnc2"), named) << errors();
  EXPECT_EQ(readFile(path("piped.tnc2")), readFile(path("named.tnc2")));
  ASSERT_EQ(namedError.rfind("quorvel-decode: chunks.wav: ", 0), 0u) << namedError;
  EXPECT_EQ(errors(), "quorvel-decode: standard input: " + namedError.substr(28)) << errors();
}

}  // namespace
}  // namespace quorvel
