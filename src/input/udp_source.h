#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "input/sample_source.h"
#include "platform/udp_receiver.h"

namespace quorvel {

// Audio from an SDR program over UDP: each datagram raw signed 16-bit
// little-endian PCM, channels interleaved, at a rate the user gives. Raw
// PCM datagrams carry no sequence number, so a lost one cannot be told; a
// pause of the running stream longer than a few datagrams' time can, and
// is noted when it starts and when the audio comes again. A datagram that
// is not a whole number of frames is noted and dropped. It runs until the
// run is stopped.
class UdpSource final : public SampleSource {
 public:
  // How long a read waits for a datagram before it returns with nothing.
  static constexpr int kWaitMs = 100;
  // A pause is a gap when it lasts this many datagrams' time, and at least kMinGapSeconds.
  static constexpr double kGapDatagrams = 5.0;
  static constexpr double kMinGapSeconds = 0.25;

  // Served while a read waits for a datagram: the outputs' servers.
  void serveWhileWaiting(IdleService* service) { service_ = service; }
  // endpoint "[ADDR:]PORT". False with error() set.
  bool open(const std::string& endpoint, double rate, int channels);

  std::size_t readFrames(float* out, std::size_t maxFrames) override;

  bool failed() const override { return !error_.empty(); }
  bool ended() const override { return failed(); }
  const std::string& error() const override { return error_; }
  const std::string& name() const override { return name_; }
  double sampleRate() const override { return rate_; }
  int channels() const override { return channels_; }
  bool samplesBounded() const override { return true; }
  bool live() const override { return true; }
  std::string notice() override;

 private:
  static double nowSeconds();
  void note(const std::string& text);

  UdpReceiver receiver_;
  IdleService* service_ = nullptr;
  std::string name_;
  std::string error_;
  double rate_ = 0.0;
  int channels_ = 1;
  // The stream: whether a datagram came yet, when the last did, how long
  // it lasted, and whether the pause since has been noted.
  bool running_ = false;
  double lastSeconds_ = 0.0;
  double lastDuration_ = 0.0;
  bool gapNoted_ = false;
  // Notes since the last notice(), one line each.
  std::string notes_;
  // The datagram being delivered: bytes [start_, end_) are not yet.
  std::array<std::uint8_t, UdpReceiver::kMaxDatagram> datagram_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

}  // namespace quorvel
