// The log formats and the capture file through the shipped programs, checked
// against tools no one here wrote: direwolf's gen_packets and atest for the
// TNC2 lines, tshark for the capture file. Each skips, saying so, when its
// tool is not installed.

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "support/tool_test.h"

namespace quorvel {

namespace {

const std::string kBadFrames = std::string(QUORVEL_GOLDEN_DIR) + "/decode_bad_frames/intervals.txt";

bool installed(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Source and destination of a TNC2 line, a "# CRC failed: " marker skipped.
std::string sourceAndDestination(std::string line) {
  const std::string marker = "# CRC failed: ";
  if (line.starts_with(marker)) line.erase(0, marker.size());
  const std::size_t arrow = line.find('>');
  const std::size_t end = line.find_first_of(",:", arrow);
  return line.substr(0, arrow) + "\t" + line.substr(arrow + 1, end - arrow - 1);
}

using OutputFormats = ToolTest;

TEST_F(OutputFormats, TheLineFormatsHoldOnlyTheFramesAndTheTotalsGoToStderr) {
  const std::string totals =
      "quorvel-decode: " + kBadFrames + ": 5 total frames received and 3 good ones + 2 CRC errors\n";
  ASSERT_EQ(run(decode() + " -b --format tnc2 --intervals '" + kBadFrames + "' -o run.tnc2"), 0) << errors();
  EXPECT_EQ(errors(), totals);
  const std::vector<std::string> tnc2 = linesOf(readFile(path("run.tnc2")));
  ASSERT_EQ(tnc2.size(), 5u);
  EXPECT_EQ(tnc2[1], "N0CALL-7>APRS,WIDE2-2:>Quorvel demo: status text");
  EXPECT_EQ(tnc2[3], "# CRC failed: N0CALL-7>APRS,DA0XYZ-10*,WIDE2-1::DB0XYZ-10:hello{01");

  ASSERT_EQ(run(decode() + " -b --format json --intervals '" + kBadFrames + "' >run.json"), 0) << errors();
  EXPECT_EQ(errors(), totals);
  const std::vector<std::string> json = linesOf(readFile(path("run.json")));
  ASSERT_EQ(json.size(), 5u);
  int bad = 0;
  for (const std::string& line : json) {
    const nlohmann::json j = nlohmann::json::parse(line);
    bad += j["fcs_ok"].get<bool>() ? 0 : 1;
    EXPECT_TRUE(j["time"].get<std::string>().starts_with("1970-01-01T00:00:0")) << line;
    // Intervals carry no audio, so no level.
    EXPECT_FALSE(j.contains("level")) << line;
  }
  EXPECT_EQ(bad, 2);

  // Standard input is live: the time of day, and no position in it.
  ASSERT_EQ(run(decode() + " --format json --intervals - <'" + kBadFrames + "' >live.json"), 0) << errors();
  const std::vector<std::string> live = linesOf(readFile(path("live.json")));
  ASSERT_EQ(live.size(), 3u);
  const nlohmann::json j = nlohmann::json::parse(live[0]);
  EXPECT_FALSE(j.contains("position"));
  EXPECT_FALSE(j["time"].get<std::string>().starts_with("1970-")) << live[0];
}

// Each frame's level is that of its own audio: a quiet transmission, a loud
// one straight after its last flag, and the quiet one again, each frame
// with its own transmission's level (a sine's RMS 3 dB below its peak).
TEST_F(OutputFormats, JsonGivesEachFrameTheLevelOfItsOwnAudio) {
  ASSERT_EQ(run(gen() + " --amplitude 0.05 --random 2 --seed 1 --trailing 0 --raw quiet.raw"), 0) << errors();
  ASSERT_EQ(run(gen() + " --amplitude 0.5 --random 2 --seed 2 --raw loud.raw"), 0) << errors();
  ASSERT_EQ(run("cat quiet.raw loud.raw quiet.raw >three.raw"), 0);
  ASSERT_EQ(run(decode() + " --format json --raw 22050 three.raw >three.json"), 0) << errors();
  const std::vector<std::string> lines = linesOf(readFile(path("three.json")));
  ASSERT_EQ(lines.size(), 6u);
  const double peaks[] = {-26.0, -26.0, -6.0, -6.0, -26.0, -26.0};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const nlohmann::json level = nlohmann::json::parse(lines[i]).at("level");
    EXPECT_NEAR(level.at("peak_dbfs").get<double>(), peaks[i], 0.2);
    EXPECT_NEAR(level.at("rms_dbfs").get<double>(), peaks[i] - 3.0, 0.2);
  }
}

TEST_F(OutputFormats, Tnc2LinesSurviveARoundTripThroughDirewolf) {
  if (!installed("gen_packets") || !installed("atest"))
    GTEST_SKIP() << "direwolf's gen_packets and atest are not installed";
  // Digipeated paths with the H bit, SSIDs up to 15, eight digipeaters,
  // UTF-8, control bytes and 0xFF as <0xNN>.
  const std::vector<std::string> sent = {
      "N0CALL-7>APRS,WIDE1-1*,WIDE2-1:!4903.50N/07201.75W-Test #1",
      "DB0XYZ-10>BEACON:=5230.00N/01320.00E#Digipeater",
      "N0CALL>APRS,RELAY,WIDE2-2*:>Gr\xc3\xbc\xc3\x9f"
      "e \xe2\x9c\x93 \xf0\x9f\x98\x80",
      "TEST-15>CQ:control <0x0d> and <0x7f> and <0x1b>, <0xff>",
      "N0CALL-1>APZ123,D1,D2,D3,D4-4,D5,D6,D7-15*,D8:hello{01",
  };
  std::ofstream(path("sent.txt")) << [&] {
    std::string text;
    for (const std::string& line : sent) text += line + "\n";
    return text;
  }();
  ASSERT_EQ(run("gen_packets -o sent.wav sent.txt >/dev/null"), 0) << errors();
  // atest colours its lines; each frame is a line "[0] " and the TNC2 form.
  ASSERT_EQ(run("atest sent.wav | sed 's/\\x1b\\[[0-9;]*[A-Za-z]//g' | grep '^\\[0\\] ' | cut -c5- >atest.txt"), 0);
  ASSERT_EQ(run(decode() + " --format tnc2 sent.wav >quorvel.txt"), 0) << errors();
  const std::vector<std::string> theirs = linesOf(readFile(path("atest.txt")));
  const std::vector<std::string> ours = linesOf(readFile(path("quorvel.txt")));
  EXPECT_EQ(ours, theirs);
  ASSERT_EQ(ours.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    // gen_packets keeps each line's end in the frame: drop it to compare.
    std::string line = ours[i];
    if (line.ends_with("<0x0a>")) line.resize(line.size() - 6);
    EXPECT_EQ(line, sent[i]);
  }
}

TEST_F(OutputFormats, TsharkReadsTheCaptureFileFrameForFrame) {
  if (!installed("tshark")) GTEST_SKIP() << "tshark is not installed";
  ASSERT_EQ(run(decode() + " -b --format tnc2 --intervals '" + kBadFrames + "' --pcap run.pcap >run.tnc2"), 0)
      << errors();
  ASSERT_EQ(run(decode() + " -b --format json --intervals '" + kBadFrames + "' >run.json"), 0) << errors();
  ASSERT_EQ(run("tshark -r run.pcap -T fields -e _ws.col.Source -e _ws.col.Destination -e frame.time_epoch"
                " >tshark.txt"),
            0)
      << errors();
  const std::vector<std::string> tnc2 = linesOf(readFile(path("run.tnc2")));
  const std::vector<std::string> json = linesOf(readFile(path("run.json")));
  const std::vector<std::string> tshark = linesOf(readFile(path("tshark.txt")));
  ASSERT_EQ(tnc2.size(), 5u);
  ASSERT_EQ(tshark.size(), tnc2.size());
  ASSERT_EQ(json.size(), tnc2.size());
  for (std::size_t i = 0; i < tnc2.size(); ++i) {
    SCOPED_TRACE(tnc2[i]);
    const std::size_t tab = tshark[i].rfind('\t');
    EXPECT_EQ(tshark[i].substr(0, tab), sourceAndDestination(tnc2[i]));
    // Stamped with the stream clock, as the JSON position says.
    const double position = nlohmann::json::parse(json[i])["position"].get<double>();
    EXPECT_NEAR(std::stod(tshark[i].substr(tab + 1)), position, 1.5e-6);
  }
}

TEST_F(OutputFormats, ACaptureFileThatFailsEndsTheRunAndKeepsWhatWasWritten) {
  // One that cannot be created: one line, exit 1, before the log is opened.
  ASSERT_EQ(run(gen() + " --random 40 --seed 3 --info 100-100 --intervals iv.txt"), 0) << errors();
  EXPECT_EQ(run(decode() + " --intervals iv.txt --pcap nodir/run.pcap -o run.log"), 1);
  EXPECT_EQ(errors(), "quorvel-decode: cannot create capture file nodir/run.pcap: No such file or directory\n");
  EXPECT_FALSE(std::ifstream(path("run.log")).good());

  // One that fills up mid-run: a file size limit of 1024 bytes (two blocks
  // of 512 in this shell), SIGXFSZ ignored so that the write fails with
  // EFBIG. The log goes through a pipe, out of the limit's reach.
  ASSERT_EQ(run("(trap '' XFSZ; ulimit -f 2; " + decode() +
                " --format tnc2 --intervals iv.txt --pcap run.pcap 2>err.txt; echo $? >status) | cat >run.tnc2"),
            0);
  EXPECT_EQ(readFile(path("status")), "1\n");
  EXPECT_EQ(readFile(path("err.txt")), "quorvel-decode: cannot write capture file run.pcap: File too large\n");
  // The whole records before the failure are there, the same frames the log
  // printed first; the run ended before the last frame.
  char error[PCAP_ERRBUF_SIZE];
  pcap_t* p = pcap_open_offline(path("run.pcap").c_str(), error);
  ASSERT_NE(p, nullptr) << error;
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  std::size_t records = 0;
  while (pcap_next_ex(p, &header, &data) == 1) ++records;
  pcap_close(p);
  const std::vector<std::string> log = linesOf(readFile(path("run.tnc2")));
  EXPECT_GE(records, 1u);
  EXPECT_GE(log.size(), records);
  EXPECT_LT(log.size(), 40u);
}

}  // namespace

}  // namespace quorvel
