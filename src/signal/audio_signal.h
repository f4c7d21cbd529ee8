#pragma once

// Test-signal audio: the tone of an AFSK transmission as samples, with the
// impairments of a real receiver, written as WAV (through libsndfile) or raw
// signed 16-bit little-endian PCM. Test equipment, not the receive path: it
// may allocate and use floating point freely. Deterministic for a seed.
//
// The tone comes from the transmission's own phase model (any type with the
// shape of AfskSignal: burstCount(), burstStartSeconds(i), durationSeconds(),
// and burst(i) with durationSeconds() and phaseCycles(t)), so the audio and
// the interval files of the generator describe the same signal. It is asked
// for in time order, so a signal made as it goes (AfskSignalStream) will do.

#include <sndfile.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct AudioSignalOptions {
  double sampleRate = 22050.0;
  // Peak of the clean tone; full scale is 1. Samples beyond full scale clip.
  double amplitude = 0.25;
  // Additive white Gaussian noise: off, or at this signal-to-noise ratio.
  // The noise power counts in a 3 kHz band, so a ratio means the same at
  // every sample rate.
  bool noise = false;
  double snrDb = 20.0;
  // De-emphasis (negative) or pre-emphasis (positive) in dB per octave,
  // around the centre of the tones, flat below 150 Hz and above 3500 Hz.
  double tiltDbPerOctave = 0.0;
  // Where the noise enters: before the tilt, so that it is shaped like the
  // signal (a receiver's discriminator noise through its de-emphasis), or
  // white after it (noise picked up behind the receiver).
  bool whiteNoiseAfterTilt = false;
  // Added to both tones, in Hz.
  double frequencyOffsetHz = 0.0;
  // Silence after the last burst (noise goes on), as a receiver hears after
  // a transmission; a decoder sees the end of the last frame's flags.
  double tailSeconds = 0.0;
  std::uint64_t seed = 1;
};

// Noise and tilt over a stream of clean samples. The tilt is a linear-phase
// filter whose delay is taken out, so the output lines up with the input.
class AudioImpairments {
 public:
  // lowHz, highHz: the tones, whose centre is the tilt's reference.
  AudioImpairments(const AudioSignalOptions& options, double lowHz, double highHz);

  // Turns clean samples into output samples, in place. The first calls may
  // return fewer samples than given (the tilt's delay), finish() the rest.
  std::size_t process(std::vector<float>& block);
  // Flushes the tilt's delay line: the last output samples.
  std::vector<float> finish();

  // Standard deviation of the noise per sample (0 without noise).
  double noiseSigma() const { return sigma_; }

 private:
  float gaussian();
  void tilt(std::vector<float>& block);

  AudioSignalOptions options_;
  std::mt19937_64 random_;
  bool haveSpare_ = false;
  double spare_ = 0.0;
  double sigma_ = 0.0;
  std::vector<float> taps_;     // empty without tilt
  std::vector<float> history_;  // the tilt's last taps - 1 inputs
  std::size_t toDrop_ = 0;      // outputs still to drop for the delay
};

// Where the samples go: a WAV file or raw S16_LE ("-" is standard output).
class AudioFileWriter {
 public:
  AudioFileWriter() = default;
  ~AudioFileWriter();
  AudioFileWriter(const AudioFileWriter&) = delete;
  AudioFileWriter& operator=(const AudioFileWriter&) = delete;

  bool openWav(const std::string& path, double sampleRate);
  bool openRaw(const std::string& path);
  // Clips to full scale and writes. False on failure: error() tells.
  bool write(const float* samples, std::size_t n);
  bool close();
  const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& reason);

  SNDFILE* wav_ = nullptr;
  std::FILE* raw_ = nullptr;
  bool ownsRaw_ = false;
  std::string name_;
  std::string error_;
  std::vector<std::int16_t> pcm_;
};

// The clean tone of the signal for the samples first .. first + n - 1 at the
// given rate: amplitude * sin(2 pi phase) inside a burst, 0 between bursts.
// cursor remembers the burst reached, for the next block.
template <typename Signal>
void renderTone(Signal& signal, double sampleRate, double amplitude, double offsetHz, std::int64_t first, std::size_t n,
                float* out, std::size_t& cursor) {
  constexpr double kTwoPi = 6.283185307179586476925286766559;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(first + static_cast<std::int64_t>(i)) / sampleRate;
    while (cursor < signal.burstCount() &&
           t >= signal.burstStartSeconds(cursor) + signal.burst(cursor).durationSeconds()) {
      ++cursor;
    }
    out[i] = 0.0f;
    if (cursor < signal.burstCount() && t >= signal.burstStartSeconds(cursor)) {
      const double local = t - signal.burstStartSeconds(cursor);
      const double cycles = signal.burst(cursor).phaseCycles(local) + offsetHz * local;
      // Only the fraction of a cycle matters; taking it first keeps the
      // argument of sin small and exact for long bursts.
      out[i] = static_cast<float>(amplitude * std::sin(kTwoPi * (cycles - std::floor(cycles))));
    }
  }
}

// Passes the whole signal through the impairments to write(const float*,
// std::size_t), block by block; false as soon as write returns false.
template <typename Signal, typename Write>
bool streamAudioSignal(Signal& signal, double lowHz, double highHz, const AudioSignalOptions& options, Write write) {
  AudioImpairments impairments(options, lowHz, highHz);
  const auto total =
      static_cast<std::int64_t>(std::ceil((signal.durationSeconds() + options.tailSeconds) * options.sampleRate));
  constexpr std::size_t kBlock = 8192;
  std::vector<float> block;
  std::size_t cursor = 0;
  for (std::int64_t first = 0; first < total; first += static_cast<std::int64_t>(kBlock)) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(kBlock, total - first));
    block.resize(n);
    renderTone(signal, options.sampleRate, options.amplitude, options.frequencyOffsetHz, first, n, block.data(),
               cursor);
    const std::size_t ready = impairments.process(block);
    if (!write(block.data(), ready)) return false;
  }
  const std::vector<float> tail = impairments.finish();
  return write(tail.data(), tail.size());
}

// Writes the whole signal through the impairments to the writer.
// False on a write failure (the writer's error() tells).
template <typename Signal>
bool writeAudioSignal(Signal& signal, double lowHz, double highHz, const AudioSignalOptions& options,
                      AudioFileWriter& writer) {
  return streamAudioSignal(signal, lowHz, highHz, options,
                           [&](const float* samples, std::size_t n) { return writer.write(samples, n); });
}

// The whole signal through the impairments, in memory (tests, benchmarks).
template <typename Signal>
std::vector<float> renderAudioSignal(Signal& signal, double lowHz, double highHz, const AudioSignalOptions& options) {
  std::vector<float> all;
  streamAudioSignal(signal, lowHz, highHz, options, [&](const float* samples, std::size_t n) {
    all.insert(all.end(), samples, samples + n);
    return true;
  });
  return all;
}

}  // namespace quorvel
