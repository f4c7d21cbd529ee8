#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

// Capture from an ALSA PCM device through libasound (a card, plughw:1,0,
// default, PulseAudio or PipeWire through their ALSA plugins): interleaved
// signed 16-bit little-endian frames, waited for with a time limit. An overrun (the
// program fell behind and the device dropped audio) or a suspend is
// recovered and counted; any other failure ends the capture with the
// reason. Nothing is printed: libasound's own messages are silenced, and the
// caller reports what this class returns.
class AlsaCapture {
 public:
  // How long a read waits for the device before it returns with nothing.
  static constexpr int kWaitMs = 100;

  // The read of the device, as snd_pcm_readi: frames read, or a negative
  // errno. A seam for tests of what a device does while it runs (overruns,
  // a failure), which no card-less PCM can be made to do.
  using ReadCall = long (*)(void* pcm, void* buffer, unsigned long frames);
  static long readFromDevice(void* pcm, void* buffer, unsigned long frames);

  AlsaCapture() = default;
  ~AlsaCapture() { close(); }
  AlsaCapture(const AlsaCapture&) = delete;
  AlsaCapture& operator=(const AlsaCapture&) = delete;

  // Opens the device for capture and sets it up. rate: in Hz, exactly;
  // 0 for the device's own (48000 where it takes any). channels: exactly
  // that many when exact, else at least that many (more where the device
  // has no fewer); 0 for the device's own number (2 where it takes any).
  // False with error() set.
  bool open(const std::string& device, unsigned rate, unsigned channels, bool exact);
  void close();

  // Reads up to frames frames into out (channels() samples each). The
  // frames read; 0 when none came within kWaitMs or an overrun was
  // recovered (see overruns()); -1 when the device failed (error()).
  long read(std::int16_t* out, unsigned long frames);

  unsigned rate() const { return rate_; }
  unsigned channels() const { return channels_; }
  // Overruns and suspends recovered since open.
  unsigned long overruns() const { return overruns_; }
  // The reason of the last failure, or empty.
  const std::string& error() const { return error_; }

  void setReadCall(ReadCall call) { read_ = call; }

 private:
  bool fail(const std::string& what, int error);

  void* pcm_ = nullptr;  // snd_pcm_t
  ReadCall read_ = readFromDevice;
  unsigned rate_ = 0;
  unsigned channels_ = 0;
  unsigned long overruns_ = 0;
  std::string error_;
};

}  // namespace quorvel
