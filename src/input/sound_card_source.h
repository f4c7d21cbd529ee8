#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "input/sample_source.h"
#include "platform/alsa_capture.h"

namespace quorvel {

// A sound card as a source of audio: an ALSA device captured at its own
// rate or the one asked for, its overruns told as notices. It runs until
// the run is stopped; a device that fails ends it with the reason.
class SoundCardSource final : public SampleSource {
 public:
  // device: an ALSA name; rate 0: the device's own; channels and exact
  // as AlsaCapture::open. False with error() set.
  bool open(const std::string& device, unsigned rate, unsigned channels, bool exact);

  std::size_t readFrames(float* out, std::size_t maxFrames) override;

  bool failed() const override { return !error_.empty(); }
  bool ended() const override { return failed(); }
  const std::string& error() const override { return error_; }
  const std::string& name() const override { return name_; }
  double sampleRate() const override { return capture_.rate(); }
  int channels() const override { return static_cast<int>(capture_.channels()); }
  bool samplesBounded() const override { return true; }
  bool live() const override { return true; }
  std::string notice() override;

  // The device itself, for tests that go through its read seam.
  AlsaCapture& capture() { return capture_; }

 private:
  AlsaCapture capture_;
  std::string name_;
  std::string error_;
  unsigned long reportedOverruns_ = 0;
  std::array<std::int16_t, kMaxSamples> pcm_{};
};

}  // namespace quorvel
