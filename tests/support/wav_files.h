#pragma once

// Sound files for the tests that run the programs on audio.

#include <sndfile.h>

#include <string>
#include <type_traits>
#include <vector>

namespace quorvel {

// The samples of a sound file as 16-bit integers, channels interleaved;
// empty when it cannot be read.
inline std::vector<short> readShorts(const std::string& file) {
  SF_INFO info{};
  SNDFILE* in = sf_open(file.c_str(), SFM_READ, &info);
  if (in == nullptr) return {};
  std::vector<short> samples(static_cast<std::size_t>(info.frames * info.channels));
  sf_read_short(in, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(in);
  return samples;
}

// Interleaved samples (short or float) as a WAV file of that sample format
// (SF_FORMAT_PCM_16, SF_FORMAT_FLOAT...); false when it cannot be written.
template <typename Sample>
bool writeWav(const std::string& file, int rate, int channels, int format, const std::vector<Sample>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | format;
  SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
  if (out == nullptr) return false;
  if constexpr (std::is_same_v<Sample, float>) {
    sf_write_float(out, samples.data(), static_cast<sf_count_t>(samples.size()));
  } else {
    sf_write_short(out, samples.data(), static_cast<sf_count_t>(samples.size()));
  }
  sf_close(out);
  return true;
}

}  // namespace quorvel
