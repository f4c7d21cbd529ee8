/*
 * Degrades audio blocks with a spectral tilt and Gaussian noise, and writes samples as 16-bit mono
 * to a WAV file or a raw stream. The tilt is a linear-phase FIR filter whose history carries over
 * from block to block; its delay is cut from the first blocks and made up by finish(), which
 * therefore comes after the last process(). The writer keeps its first write error, refuses
 * further samples after it, and reports it again from close().
 */
#include "signal/audio_signal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>

#include "dsp/fir_design.h"

namespace quorvel {

namespace {

// The band in which the noise power is counted for the signal-to-noise ratio.
constexpr double kNoiseReferenceHz = 3000.0;
// The tilt is a power law between these frequencies and flat outside them,
// as a receiver's emphasis network is.
constexpr double kTiltLowHz = 150.0;
constexpr double kTiltHighHz = 3500.0;

// The gain is 1 at referenceHz. A tilt of 6.02 dB per octave gives exponent 1, so twice the
// reference doubles the amplitude. The clamp also keeps the gain finite at 0 Hz when the tilt is
// negative.
double tiltGain(double tiltDbPerOctave, double referenceHz, double hz) {
  const double exponent = tiltDbPerOctave / (20.0 * std::log10(2.0));
  return std::pow(std::clamp(hz, kTiltLowHz, kTiltHighHz) / referenceHz, exponent);
}

}  // namespace

AudioImpairments::AudioImpairments(const AudioSignalOptions& options, double lowHz, double highHz)
    : options_(options), random_(options.seed) {
  // The geometric mean gives the two tones reciprocal gains while both lie within the tilt's band:
  // 1200 and 2200 Hz meet at about 1625 Hz.
  const double referenceHz = std::sqrt(lowHz * highHz);
  double signalPower = options.amplitude * options.amplitude / 2.0;
  if (options.tiltDbPerOctave != 0.0) {
    // About 1/60 s of taps resolves the tilt's bends; longer buys nothing.
    std::size_t count = static_cast<std::size_t>(options.sampleRate / 60.0) | 1u;
    // The count stays odd, cap included, so the delay of count / 2 is a whole number of samples:
    // 367 taps and 183 samples at 22050 Hz.
    count = std::min<std::size_t>(count, 1023);
    taps_.assign(count, 0.0f);
    const double tilt = options.tiltDbPerOctave;
    designLinearPhase(std::span<float>(taps_), options.sampleRate,
                      [&](double hz) { return tiltGain(tilt, referenceHz, hz); });
    history_.assign(count - 1, 0.0f);
    toDrop_ = count / 2;
    if (options.whiteNoiseAfterTilt) {
      // The noise meets the tilted signal: the two tones' mean power.
      const double gLow = tiltGain(tilt, referenceHz, lowHz);
      const double gHigh = tiltGain(tilt, referenceHz, highHz);
      signalPower *= (gLow * gLow + gHigh * gHigh) / 2.0;
    }
  }
  if (options.noise) {
    const double noiseInBand = signalPower / std::pow(10.0, options.snrDb / 10.0);
    // White noise spreads evenly up to half the sample rate, so its total power is scaled up from
    // the reference band. Amplitude 0.5 at 10 dB and 22050 Hz: 0.125 / 10 * 11025 / 3000 = 0.0459,
    // a sigma of 0.214.
    sigma_ = std::sqrt(noiseInBand * (options.sampleRate / 2.0) / kNoiseReferenceHz);
  }
}

float AudioImpairments::gaussian() {
  // Box-Muller over the standard's exactly specified engine, so that a seed
  // gives the same noise with every standard library.
  if (haveSpare_) {
    haveSpare_ = false;
    return static_cast<float>(spare_);
  }
  constexpr double kScale = 1.0 / 9007199254740992.0;                       // 2^-53
  const double u1 = (static_cast<double>(random_() >> 11) + 1.0) * kScale;  // (0, 1]
  const double u2 = static_cast<double>(random_() >> 11) * kScale;
  const double radius = std::sqrt(-2.0 * std::log(u1));
  constexpr double kTwoPi = 6.283185307179586476925286766559;
  spare_ = radius * std::sin(kTwoPi * u2);
  haveSpare_ = true;
  return static_cast<float>(radius * std::cos(kTwoPi * u2));
}

// Filters in place, with the last taps - 1 inputs put before the block so that block borders leave
// no trace. Taps and samples run in the same direction, which equals a convolution only because
// the taps are symmetric.
void AudioImpairments::tilt(std::vector<float>& block) {
  const std::size_t n = block.size();
  const std::size_t taps = taps_.size();
  std::vector<float> x(history_);
  x.insert(x.end(), block.begin(), block.end());
  for (std::size_t i = 0; i < n; ++i) {
    float sum = 0.0f;
    for (std::size_t k = 0; k < taps; ++k) sum += taps_[k] * x[i + k];
    block[i] = sum;
  }
  // Taken from x, since block now holds outputs; this also works for a block shorter than the
  // history.
  std::copy(x.end() - static_cast<std::ptrdiff_t>(taps - 1), x.end(), history_.begin());
}

std::size_t AudioImpairments::process(std::vector<float>& block) {
  // Without a tilt there is only one place for the noise, and the after-tilt option changes
  // nothing.
  const bool noiseFirst = options_.noise && (taps_.empty() || !options_.whiteNoiseAfterTilt);
  if (noiseFirst) {
    for (float& v : block) v += static_cast<float>(sigma_) * gaussian();
  }
  if (taps_.empty()) return block.size();
  tilt(block);
  // A block shorter than the remaining delay comes back empty. With a delay of 183, blocks of 100
  // return 0, 17 and then 100 samples.
  const std::size_t drop = std::min(toDrop_, block.size());
  block.erase(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(drop));
  toDrop_ -= drop;
  if (options_.noise && options_.whiteNoiseAfterTilt) {
    for (float& v : block) v += static_cast<float>(sigma_) * gaussian();
  }
  return block.size();
}

std::vector<float> AudioImpairments::finish() {
  if (taps_.empty()) return {};
  // The delay's worth of outputs still sits in the filter: push silence.
  std::vector<float> tail(taps_.size() / 2 - toDrop_, 0.0f);
  toDrop_ = 0;
  tilt(tail);
  if (options_.noise && options_.whiteNoiseAfterTilt) {
    for (float& v : tail) v += static_cast<float>(sigma_) * gaussian();
  }
  return tail;
}

// The result of close() is lost here; call it directly to learn of a failure.
AudioFileWriter::~AudioFileWriter() { close(); }

bool AudioFileWriter::fail(const std::string& reason) {
  error_ = name_ + ": " + reason;
  return false;
}

bool AudioFileWriter::openWav(const std::string& path, double sampleRate) {
  name_ = path;
  SF_INFO info{};
  info.samplerate = static_cast<int>(std::lround(sampleRate));
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  wav_ = sf_open(path.c_str(), SFM_WRITE, &info);
  // There is no handle to ask after a failed open, so the library's general error is read with a
  // null one.
  if (wav_ == nullptr) return fail(std::string("cannot create: ") + sf_strerror(nullptr));
  return true;
}

bool AudioFileWriter::openRaw(const std::string& path) {
  name_ = path == "-" ? "standard output" : path;
  if (path == "-") {
    raw_ = stdout;
    return true;
  }
  raw_ = std::fopen(path.c_str(), "wb");
  if (raw_ == nullptr) return fail(std::string("cannot create: ") + std::strerror(errno));
  ownsRaw_ = true;
  return true;
}

bool AudioFileWriter::write(const float* samples, std::size_t n) {
  if (!error_.empty()) return false;
  pcm_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Full scale is 32767 on both sides, so a clipped signal stays symmetric.
    const float v = std::clamp(samples[i], -1.0f, 1.0f);
    pcm_[i] = static_cast<std::int16_t>(std::lround(v * 32767.0f));
  }
  if (wav_ != nullptr) {
    if (sf_write_short(wav_, pcm_.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n)) {
      return fail(std::string("cannot write: ") + sf_strerror(wav_));
    }
    return true;
  }
  if (raw_ == nullptr) return fail("not open");
  std::array<unsigned char, 2> bytes{};
  for (std::size_t i = 0; i < n; ++i) {
    // The low byte goes first whatever the host's byte order: -2 becomes 0xFFFE and is written as
    // FE FF.
    const auto u = static_cast<std::uint16_t>(pcm_[i]);
    bytes[0] = static_cast<unsigned char>(u & 0xFF);
    bytes[1] = static_cast<unsigned char>(u >> 8);
    if (std::fwrite(bytes.data(), 1, 2, raw_) != 2) {
      return fail(std::string("cannot write: ") + std::strerror(errno));
    }
  }
  return true;
}

bool AudioFileWriter::close() {
  bool ok = error_.empty();
  if (wav_ != nullptr) {
    // The closing call stands before the ok test, here and below, so it runs even after an earlier
    // error, whose message is then kept.
    if (sf_close(wav_) != 0 && ok) ok = fail("cannot close");
    wav_ = nullptr;
  }
  if (raw_ != nullptr) {
    if (std::fflush(raw_) != 0 && ok) ok = fail(std::string("cannot write: ") + std::strerror(errno));
    // Standard output is flushed but left open, as it is not owned.
    if (ownsRaw_ && std::fclose(raw_) != 0 && ok) {
      ok = fail(std::string("cannot close: ") + std::strerror(errno));
    }
    raw_ = nullptr;
    ownsRaw_ = false;
  }
  return ok;
}

}  // namespace quorvel
