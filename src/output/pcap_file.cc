#include "output/pcap_file.h"

#include <pcap/pcap.h>

#include <cerrno>
#include <cstring>

namespace quorvel {

namespace {

// Longer than any frame the receiver hands on, so no record is cut.
constexpr int kSnapLength = 65535;

}  // namespace

bool PcapFile::open(const std::string& path, FrameClock& clock) {
  close();
  error_.clear();
  path_ = path;
  clock_ = &clock;
  pcap_ = pcap_open_dead(kLinkTypeAx25, kSnapLength);
  if (pcap_ == nullptr) {
    fail("cannot create capture file", ENOMEM);
    return false;
  }
  errno = 0;
  dumper_ = pcap_dump_open(pcap_, path.c_str());
  if (dumper_ == nullptr) {
    // libpcap's text names the file and the reason.
    error_ = std::string("cannot create capture file ") + pcap_geterr(pcap_);
    pcap_close(pcap_);
    pcap_ = nullptr;
    return false;
  }
  // The header too is on disk before the first frame.
  if (pcap_dump_flush(dumper_) != 0) fail("cannot write capture file", errno);
  return !failed();
}

void PcapFile::frameReceived(const Frame& frame) {
  if (dumper_ == nullptr || failed()) return;
  const std::span<const std::uint8_t> content = frame.content();
  const std::int64_t micros = clock_->micros(frame);
  pcap_pkthdr header{};
  header.ts.tv_sec = static_cast<decltype(header.ts.tv_sec)>(micros / 1'000'000);
  header.ts.tv_usec = static_cast<decltype(header.ts.tv_usec)>(micros % 1'000'000);
  header.caplen = static_cast<bpf_u_int32>(content.size());
  header.len = header.caplen;
  errno = 0;
  pcap_dump(reinterpret_cast<u_char*>(dumper_), &header, content.data());
  if (pcap_dump_flush(dumper_) != 0) fail("cannot write capture file", errno);
}

bool PcapFile::close() {
  if (dumper_ != nullptr) {
    errno = 0;
    if (!failed() && pcap_dump_flush(dumper_) != 0) fail("cannot write capture file", errno);
    pcap_dump_close(dumper_);
    dumper_ = nullptr;
  }
  if (pcap_ != nullptr) {
    pcap_close(pcap_);
    pcap_ = nullptr;
  }
  return !failed();
}

void PcapFile::fail(const char* what, int error) {
  if (failed()) return;
  error_ = std::string(what) + " " + path_ + ": " + std::strerror(error != 0 ? error : EIO);
}

}  // namespace quorvel
