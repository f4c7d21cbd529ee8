// The capture file read back with libpcap: link type AX.25, each record the
// frame without its FCS, stamped by the frame clock; an existing file is
// replaced; a file that cannot be created is named with the reason.

#include "output/pcap_file.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "signal/ax25_frame.h"
#include "support/temp_dir.h"

namespace quorvel {

namespace {

// Ten seconds and a bit after 2026-01-01 per tick.
class FixedFrameClock final : public FrameClock {
 public:
  // Each tick adds 10.000123 s, so consecutive frames differ in both the seconds and the
  // microseconds of their stamps: tick 2 lands 20.000246 s past the base.
  std::int64_t micros(const Frame& frame) override { return 1'767'225'600'000'000 + frame.ticks * 10'000'123; }
};

struct Record {
  std::int64_t micros;
  std::vector<std::uint8_t> bytes;
};

// Returns what could be read, in file order. If the file does not open, the list is empty and
// linkType keeps the caller's value.
std::vector<Record> readBack(const std::string& path, int& linkType) {
  char error[PCAP_ERRBUF_SIZE];
  pcap_t* p = pcap_open_offline(path.c_str(), error);
  EXPECT_NE(p, nullptr) << error;
  std::vector<Record> records;
  if (p == nullptr) return records;
  linkType = pcap_datalink(p);
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  // pcap_next_ex returns 1 per record and a negative value at the end of the file or on an error,
  // so a cut-off record shows up as a missing one.
  while (pcap_next_ex(p, &header, &data) == 1) {
    // The data pointer is libpcap's own and holds only until the next read, hence the copy.
    records.push_back({header->ts.tv_sec * std::int64_t{1'000'000} + header->ts.tv_usec,
                       std::vector<std::uint8_t>(data, data + header->caplen)});
  }
  pcap_close(p);
  return records;
}

TEST(PcapFile, FramesReadBackWithoutTheirFcsAndTheirTimes) {
  TempDir dir;
  const std::string path = dir / "frames.pcap";
  // The temporary stream closes at the end of this statement, so the old text is on disk before
  // open replaces it.
  std::ofstream(path) << "an older file, longer than the new one will be: " << std::string(4000, 'x');
  const std::vector<std::vector<std::uint8_t>> contents = {
      parseFrameText("N0CALL-7>APRS,WIDE2-1*:Hello").bytes,
      parseFrameText("TEST>CQ:x").bytes,
      std::vector<std::uint8_t>(1020, 0x82),
  };
  FixedFrameClock clock;
  PcapFile file;
  ASSERT_TRUE(file.open(path, clock)) << file.error();
  for (std::size_t i = 0; i < contents.size(); ++i) {
    // This buffer is a named local because the frame refers to its bytes while frameReceived runs.
    const std::vector<std::uint8_t> bytes = withFcs(contents[i]);
    Frame frame;
    frame.bytes = bytes;
    // The second frame is marked as failed, yet all three records are expected back: the capture
    // does not filter on fcsOk.
    frame.fcsOk = i != 1;
    frame.ticks = static_cast<std::int64_t>(i);
    file.frameReceived(frame);
  }
  // On disk before the file is closed.
  int linkType = 0;
  EXPECT_EQ(readBack(path, linkType).size(), contents.size());
  ASSERT_TRUE(file.close()) << file.error();

  const std::vector<Record> records = readBack(path, linkType);
  EXPECT_EQ(linkType, DLT_AX25);
  ASSERT_EQ(records.size(), contents.size());
  for (std::size_t i = 0; i < contents.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].bytes, contents[i]);
    EXPECT_EQ(records[i].micros, 1'767'225'600'000'000 + static_cast<std::int64_t>(i) * 10'000'123);
  }
}

TEST(PcapFile, AFileThatCannotBeCreatedOrWrittenIsNamed) {
  TempDir dir;
  FixedFrameClock clock;
  PcapFile file;
  const std::string missing = dir / "nodir/x.pcap";
  EXPECT_FALSE(file.open(missing, clock));
  EXPECT_EQ(file.error(), "cannot create capture file " + missing + ": No such file or directory");
  // This device opens but refuses writes with ENOSPC, so open reports the failure only because it
  // already writes to the file itself.
  EXPECT_FALSE(file.open("/dev/full", clock));
  EXPECT_EQ(file.error(), "cannot write capture file /dev/full: No space left on device");
}

}  // namespace

}  // namespace quorvel
