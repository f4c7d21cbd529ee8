#include "input/sound_card_source.h"

#include <algorithm>

#include "dsp/pcm16.h"

namespace quorvel {

bool SoundCardSource::open(const std::string& device, unsigned rate, unsigned channels, bool exact) {
  name_ = device;
  error_.clear();
  reportedOverruns_ = 0;
  if (!capture_.open(device, rate, channels, exact)) error_ = name_ + ": " + capture_.error();
  return !failed();
}

std::size_t SoundCardSource::readFrames(float* out, std::size_t maxFrames) {
  if (failed()) return 0;
  const std::size_t frames = std::min(maxFrames, kMaxSamples / capture_.channels());
  const long got = capture_.read(pcm_.data(), frames);
  if (got < 0) {
    error_ = name_ + ": " + capture_.error();
    return 0;
  }
  const auto count = static_cast<std::size_t>(got);
  pcm16ToFloat(reinterpret_cast<const std::uint8_t*>(pcm_.data()), count * capture_.channels(), out);
  return count;
}

std::string SoundCardSource::notice() {
  if (capture_.overruns() == reportedOverruns_) return {};
  reportedOverruns_ = capture_.overruns();
  return name_ + ": overrun: the sound device dropped audio while the decoder fell behind, the capture goes on (" +
         std::to_string(reportedOverruns_) + (reportedOverruns_ == 1 ? " overrun" : " overruns") + " so far)";
}

}  // namespace quorvel
