#pragma once

#include <string>

#include "core/frame.h"
#include "output/frame_clock.h"

// libpcap's handles, kept out of this header.
struct pcap;
struct pcap_dumper;

namespace quorvel {

// A capture file for Wireshark and tshark, written with libpcap: link type
// AX.25, each record a frame without its FCS, stamped by the run's frame
// clock to the microsecond. An existing file is replaced. Each frame is on
// disk when frameReceived returns. A failure is sticky: error() tells, and
// later frames are not written.
class PcapFile final : public FrameSink {
 public:
  static constexpr int kLinkTypeAx25 = 3;

  PcapFile() = default;
  PcapFile(const PcapFile&) = delete;
  PcapFile& operator=(const PcapFile&) = delete;
  ~PcapFile() { close(); }

  // False, with error() set, when the file cannot be created.
  bool open(const std::string& path, FrameClock& clock);
  void frameReceived(const Frame& frame) override;
  // Flushes and closes; false, with error() set, when that fails. The
  // error stays until the next open or reset.
  bool close();
  // Closed, without error.
  void reset() {
    close();
    error_.clear();
  }

  bool isOpen() const { return dumper_ != nullptr; }
  bool failed() const { return !error_.empty(); }
  // "cannot create capture file NAME: reason", "cannot write ...", or empty.
  const std::string& error() const { return error_; }

 private:
  void fail(const char* what, int error);

  pcap* pcap_ = nullptr;
  pcap_dumper* dumper_ = nullptr;
  // The file's own descriptor, and where its last whole record ends: a
  // failed write (a full disk) takes it back there, at once and after the
  // close, which may write some of what was held.
  int fd_ = -1;
  long recordsEnd_ = -1;
  FrameClock* clock_ = nullptr;
  std::string path_;
  std::string error_;
};

}  // namespace quorvel
