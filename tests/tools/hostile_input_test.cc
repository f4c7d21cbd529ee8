// What an attacker can send, through the shipped programs: frames from the
// air, files and pipes made to hurt the decoder, and a disk that fills.

#include <gtest/gtest.h>
#include <sndfile.h>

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
  for (std::size_t i = 0; i < 6; ++i)
    frame.push_back(static_cast<std::uint8_t>((i < call.size() ? call[i] : ' ') << 1));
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

// A copy of a WAV file in another container that libsndfile writes
// (SF_FORMAT_OGG | SF_FORMAT_VORBIS, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III).
bool encode(const std::string& from, const std::string& to, int format) {
  SF_INFO in{};
  SNDFILE* wav = sf_open(from.c_str(), SFM_READ, &in);
  if (wav == nullptr) return false;
  std::vector<short> samples(static_cast<std::size_t>(in.frames * in.channels));
  sf_readf_short(wav, samples.data(), in.frames);
  sf_close(wav);
  SF_INFO out{};
  out.samplerate = in.samplerate;
  out.channels = in.channels;
  out.format = format;
  SNDFILE* coded = sf_open(to.c_str(), SFM_WRITE, &out);
  if (coded == nullptr) return false;
  sf_writef_short(coded, samples.data(), in.frames);
  sf_close(coded);
  return true;
}

TEST_F(HostileInput, ACutOggOrMp3IsAnErrorAsACutWavIs) {
  std::ofstream frames(path("frames.txt"));
  for (int i = 1; i <= 8; ++i) frames << "N0CALL-" << i << ">APRS:frame " << i << " of eight\n";
  frames.close();
  ASSERT_EQ(run(gen() + " --rate 44100 --silence 0.5 --wav whole.wav frames.txt"), 0) << errors();
  struct Case {
    const char* name;
    int format;
  };
  for (const Case& c :
       {Case{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}, Case{"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III}}) {
    SCOPED_TRACE(c.name);
    const std::string whole = std::string("whole.") + c.name;
    const std::string cut = std::string("cut.") + c.name;
    if (!encode(path("whole.wav"), path(whole), c.format)) GTEST_SKIP() << "libsndfile cannot write " << c.name;
    EXPECT_EQ(run(decode() + " --format tnc2 " + whole + " >whole.tnc2"), 0) << errors();
    EXPECT_EQ(textLines(readFile(path("whole.tnc2"))).size(), 8u);
    // Cut in the middle: what was decoded stays, then one error line.
    const std::string bytes = readFile(path(whole));
    std::ofstream(path(cut), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    EXPECT_EQ(run(decode() + " --format tnc2 " + cut + " >cut.tnc2"), 1);
    EXPECT_NE(errors().find("quorvel-decode: " + cut + ": truncated: "), std::string::npos) << errors();
    EXPECT_GE(textLines(readFile(path("cut.tnc2"))).size(), 2u);
  }
}

TEST_F(HostileInput, AFullDiskLeavesOnlyWholeJsonLinesAndCaptureRecords) {
  ASSERT_EQ(run(gen() + " --random 60 --seed 3 --info 100-200 --intervals iv.txt"), 0) << errors();
  // A file size limit stands in for a full disk: a write past it goes in
  // part, then fails (EFBIG, the signal it would raise ignored).
  const std::string limited = "(trap '' XFSZ; ulimit -f 8; exec " + decode() + " --intervals iv.txt ";
  EXPECT_EQ(run(limited + "--format json -o run.json)"), 1);
  EXPECT_NE(errors().find("quorvel-decode: cannot write log run.json: File too large"), std::string::npos) << errors();
  const std::string json = readFile(path("run.json"));
  ASSERT_FALSE(json.empty());
  EXPECT_EQ(json.back(), '\n');
  EXPECT_LT(textLines(json).size(), 60u);
  for (const std::string& line : textLines(json)) EXPECT_EQ(line.front(), '{') << line;

  EXPECT_EQ(run(limited + "--format tnc2 -o run.tnc2 --pcap run.pcap)"), 1);
  EXPECT_NE(errors().find("quorvel-decode: cannot write capture file run.pcap: File too large"), std::string::npos)
      << errors();
  // The records walked from the file's header: the last ends at its end.
  const std::string pcap = readFile(path("run.pcap"));
  std::size_t at = 24;
  int records = 0;
  while (at + 16 <= pcap.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(pcap.data() + at + 8);
    at += 16 + (p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::size_t>(p[3]) << 24);
    ++records;
  }
  EXPECT_EQ(at, pcap.size());
  EXPECT_GT(records, 0);
  EXPECT_LT(records, 60);
}

TEST_F(HostileInput, AFloodOfOverloadsIsAFewLinesAndACount) {
  // A million zero intervals overload the discriminator's window over and
  // over: some 33,000 overload lines, shown as the first few and a count.
  EXPECT_EQ(run("yes 0 | head -n 1000000 | " + decode() + " --intervals - >run.log"), 0) << errors();
  const std::vector<std::string> lines = textLines(errors());
  EXPECT_LT(lines.size(), 20u) << errors();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "quorvel-decode: Fatal: Modem FIFO overloaded !");
  EXPECT_NE(errors().find(" more lines like this one left out: Fatal: Modem FIFO overloaded !"), std::string::npos)
      << errors();
}

}  // namespace
}  // namespace quorvel
