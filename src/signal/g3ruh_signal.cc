#include "signal/g3ruh_signal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <numbers>
#include <vector>

#include "hdlc/g3ruh_scrambler.h"

namespace quorvel {

namespace {

// The transmit filter's pulse: raised cosine with roll-off 0.5, zero at
// every other bit's centre, cut off four bits either side (where it has
// fallen below 0.2 %). x: time from the bit's centre in bits.
constexpr double kRollOff = 0.5;
constexpr int kPulseBits = 4;

double pulse(double x) {
  if (x == 0.0) return 1.0;
  if (std::fabs(x) >= kPulseBits) return 0.0;
  const double px = std::numbers::pi * x;
  const double sinc = std::sin(px) / px;
  const double d = 2.0 * kRollOff * x;
  if (std::fabs(std::fabs(d) - 1.0) < 1e-9) return std::numbers::pi / 4.0 * std::sin(px) / px;
  return sinc * std::cos(kRollOff * px) / (1.0 - d * d);
}

// The symbols of the transmission, one a bit: +1 or -1 for a scrambled
// line level, 0 for silence (before, between and after the bursts), asked
// for in rising order with a look back of a few bits.
class Symbols {
 public:
  Symbols(const FrameSequence& frames, const TransmissionLayout& layout, const AfskOptions& afsk, double bitSeconds,
          double tailSeconds)
      : pieces_(frames, layout),
        silenceBits_(static_cast<std::size_t>(std::lround(afsk.silenceSeconds / bitSeconds))),
        tailBits_(static_cast<std::size_t>(std::ceil(tailSeconds / bitSeconds)) + kPulseBits + 1) {
    pending_.assign(static_cast<std::size_t>(std::lround(afsk.leadInSeconds / bitSeconds)), 0);
  }

  // The symbol of bit j; false once j is past the end of the tail.
  bool at(std::int64_t j, int& symbol) {
    if (j < 0) {
      symbol = 0;
      return true;
    }
    while (static_cast<std::int64_t>(base_ + kept_.size()) <= j) {
      if (!more()) return false;
    }
    while (static_cast<std::int64_t>(base_) + kLookBack < j && !kept_.empty()) {
      kept_.pop_front();
      ++base_;
    }
    symbol = kept_[static_cast<std::size_t>(j - static_cast<std::int64_t>(base_))];
    return true;
  }

 private:
  static constexpr std::int64_t kLookBack = 2 * kPulseBits + 2;

  bool more() {
    if (pending_.empty()) {
      std::vector<std::uint8_t> levels;
      bool startsBurst = false;
      if (pieces_.next(levels, startsBurst)) {
        if (startsBurst) {
          if (begun_) pending_.assign(silenceBits_, 0);
          begun_ = true;
          scrambler_.reset();
        }
        for (std::uint8_t level : levels) pending_.push_back(scrambler_.scramble(level) != 0 ? 1 : -1);
      } else if (!ended_) {
        ended_ = true;
        pending_.assign(tailBits_, 0);
      } else {
        return false;
      }
      if (pending_.empty()) return true;
    }
    kept_.push_back(pending_.front());
    pending_.pop_front();
    return true;
  }

  LevelPieces pieces_;
  G3ruhScrambler scrambler_;
  std::size_t silenceBits_;
  std::size_t tailBits_;
  std::deque<int> pending_;
  std::deque<int> kept_;
  std::size_t base_ = 0;
  bool begun_ = false;
  bool ended_ = false;
};

// The radio path after the noise, sample by sample.
class BasebandPath {
 public:
  BasebandPath(const BasebandEffects& effects, double sampleRate) : effects_(effects), rate_(sampleRate) {
    if (effects.lowPassHz > 0.0) {
      // Butterworth, by the bilinear transform.
      const double w0 = 2.0 * std::numbers::pi * std::min(effects.lowPassHz, 0.45 * sampleRate) / sampleRate;
      const double alpha = std::sin(w0) / std::numbers::sqrt2;
      const double a0 = 1.0 + alpha;
      b0_ = (1.0 - std::cos(w0)) / 2.0 / a0;
      b1_ = 2.0 * b0_;
      b2_ = b0_;
      a1_ = -2.0 * std::cos(w0) / a0;
      a2_ = (1.0 - alpha) / a0;
    }
    if (effects.highPassHz > 0.0) {
      const double rc = 1.0 / (2.0 * std::numbers::pi * effects.highPassHz);
      highPass_ = rc / (rc + 1.0 / sampleRate);
    }
  }

  float process(double x) {
    if (effects_.lowPassHz > 0.0) {
      const double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
      x2_ = x1_;
      x1_ = x;
      y2_ = y1_;
      y1_ = y;
      x = y;
    }
    if (effects_.highPassHz > 0.0) {
      const double y = highPass_ * (hpOut_ + x - hpIn_);
      hpIn_ = x;
      hpOut_ = y;
      x = y;
    }
    if (effects_.invert) x = -x;
    x += effects_.dcOffset;
    if (effects_.wanderHz > 0.0) {
      x += effects_.wanderAmplitude *
           std::sin(2.0 * std::numbers::pi * effects_.wanderHz * static_cast<double>(n_) / rate_);
    }
    ++n_;
    return static_cast<float>(x);
  }

 private:
  BasebandEffects effects_;
  double rate_;
  double b0_ = 0.0, b1_ = 0.0, b2_ = 0.0, a1_ = 0.0, a2_ = 0.0;
  double x1_ = 0.0, x2_ = 0.0, y1_ = 0.0, y2_ = 0.0;
  double highPass_ = 0.0, hpIn_ = 0.0, hpOut_ = 0.0;
  std::int64_t n_ = 0;
};

}  // namespace

bool streamG3ruhSignal(const FrameSequence& frames, const TransmissionLayout& layout, const AfskOptions& afsk,
                       const AudioSignalOptions& audio, const BasebandEffects& effects,
                       const std::function<bool(const float*, std::size_t)>& write) {
  const double bitSeconds = 1.0 / (kG3ruhBaud * (1.0 + afsk.bitRateErrorPercent / 100.0));
  Symbols symbols(frames, layout, afsk, bitSeconds, audio.tailSeconds);
  // The noise (no tilt: the tones' emphasis has no meaning here), counted
  // as for a tone of the pulses' peak.
  AudioSignalOptions noise = audio;
  noise.tiltDbPerOctave = 0.0;
  AudioImpairments impairments(noise, 1200.0, 4800.0);
  BasebandPath path(effects, audio.sampleRate);
  constexpr std::size_t kBlock = 8192;
  std::vector<float> block;
  block.reserve(kBlock);
  std::int64_t n = 0;
  bool going = true;
  while (going) {
    block.clear();
    while (block.size() < kBlock) {
      const double bits = static_cast<double>(n) / audio.sampleRate / bitSeconds;
      const auto k = static_cast<std::int64_t>(std::floor(bits));
      double sum = 0.0;
      int last = 0;
      // The bits whose pulses reach this sample; the one kPulseBits on tells
      // whether the signal goes on at all.
      if (!symbols.at(k + kPulseBits, last)) {
        going = false;
        break;
      }
      for (std::int64_t j = k - kPulseBits; j <= k + kPulseBits; ++j) {
        int a = 0;
        symbols.at(j, a);
        if (a != 0) sum += a * pulse(bits - (static_cast<double>(j) + 0.5));
      }
      block.push_back(static_cast<float>(audio.amplitude * sum));
      ++n;
    }
    const std::size_t ready = impairments.process(block);
    for (std::size_t i = 0; i < ready; ++i) block[i] = path.process(static_cast<double>(block[i]));
    if (!write(block.data(), ready)) return false;
  }
  return true;
}

}  // namespace quorvel
