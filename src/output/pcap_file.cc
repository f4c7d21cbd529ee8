#include "output/pcap_file.h"

#include <pcap/pcap.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/posix_io.h"
#include "platform/shared_library.h"

namespace quorvel {

namespace {

// Longer than any frame the receiver hands on, so no record is cut.
constexpr int kSnapLength = 65535;

// libpcap and the many libraries it pulls in are loaded only when a run
// writes a capture file: once, on the first open, for the whole process.
struct Pcap {
  decltype(&pcap_open_dead) openDead = nullptr;
  decltype(&pcap_dump_open) dumpOpen = nullptr;
  decltype(&pcap_geterr) geterr = nullptr;
  decltype(&pcap_close) close = nullptr;
  decltype(&pcap_dump) dump = nullptr;
  decltype(&pcap_dump_flush) dumpFlush = nullptr;
  decltype(&pcap_dump_close) dumpClose = nullptr;
  decltype(&pcap_dump_file) dumpFile = nullptr;
  decltype(&pcap_dump_ftell) dumpTell = nullptr;
  std::string error;  // why it could not be loaded, or empty
};

const Pcap& pcapLibrary() {
  static const Pcap pcap = [] {
    Pcap p;
    SharedLibrary library;
    if (!library.open(QUORVEL_PCAP_SONAME) || !library.bind("pcap_open_dead", p.openDead) ||
        !library.bind("pcap_dump_open", p.dumpOpen) || !library.bind("pcap_geterr", p.geterr) ||
        !library.bind("pcap_close", p.close) || !library.bind("pcap_dump", p.dump) ||
        !library.bind("pcap_dump_flush", p.dumpFlush) || !library.bind("pcap_dump_close", p.dumpClose) ||
        !library.bind("pcap_dump_file", p.dumpFile) || !library.bind("pcap_dump_ftell", p.dumpTell)) {
      p.error = library.error();
    }
    return p;
  }();
  return pcap;
}

}  // namespace

bool PcapFile::open(const std::string& path, FrameClock& clock) {
  close();
  error_.clear();
  path_ = path;
  clock_ = &clock;
  const Pcap& lib = pcapLibrary();
  if (!lib.error.empty()) {
    error_ = "cannot create capture file " + path + ": " + lib.error;
    return false;
  }
  pcap_ = lib.openDead(kLinkTypeAx25, kSnapLength);
  if (pcap_ == nullptr) {
    fail("cannot create capture file", ENOMEM);
    return false;
  }
  errno = 0;
  dumper_ = lib.dumpOpen(pcap_, path.c_str());
  if (dumper_ == nullptr) {
    // libpcap's text names the file and the reason.
    error_ = std::string("cannot create capture file ") + lib.geterr(pcap_);
    lib.close(pcap_);
    pcap_ = nullptr;
    return false;
  }
  // The header too is on disk before the first frame.
  if (lib.dumpFlush(dumper_) != 0) fail("cannot write capture file", errno);
  fd_ = duplicateDescriptor(::fileno(lib.dumpFile(dumper_)));
  recordsEnd_ = failed() ? 0 : lib.dumpTell(dumper_);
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
  // Open, so libpcap is loaded.
  const Pcap& lib = pcapLibrary();
  errno = 0;
  lib.dump(reinterpret_cast<u_char*>(dumper_), &header, content.data());
  if (lib.dumpFlush(dumper_) != 0) {
    fail("cannot write capture file", errno);
    truncateDescriptor(fd_, recordsEnd_);
    return;
  }
  recordsEnd_ = lib.dumpTell(dumper_);
}

bool PcapFile::close() {
  // Nothing open, libpcap perhaps never loaded.
  if (pcap_ == nullptr) return !failed();
  const Pcap& lib = pcapLibrary();
  if (dumper_ != nullptr) {
    errno = 0;
    if (!failed() && lib.dumpFlush(dumper_) != 0) fail("cannot write capture file", errno);
    lib.dumpClose(dumper_);
    dumper_ = nullptr;
    if (failed()) truncateDescriptor(fd_, recordsEnd_);
  }
  closeDescriptor(fd_);
  fd_ = -1;
  if (pcap_ != nullptr) {
    lib.close(pcap_);
    pcap_ = nullptr;
  }
  return !failed();
}

void PcapFile::fail(const char* what, int error) {
  // Later failures must not replace the first reason.
  if (failed()) return;
  error_ = std::string(what) + " " + path_ + ": " + std::strerror(error != 0 ? error : EIO);
}

}  // namespace quorvel
