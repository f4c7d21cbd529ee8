#include "receive/channel_receiver.h"

#include <algorithm>
#include <cmath>

#include "core/packet_mode.h"
#include "dsp/front_end_plan.h"

namespace quorvel {

namespace {

// Tilted down, flat, tilted up: de-emphasised audio is best served by the
// chain that lifts the upper tone, pre-emphasised audio by the one that
// lowers it. Five chains add the halfway tilts, for audio between.
constexpr double kOneChain[] = {0.0};
constexpr double kThreeChains[] = {0.0, 1.0, -1.0};
constexpr double kFiveChains[] = {0.0, 1.0, -1.0, 0.5, -0.5};
constexpr double kFollowingTilt[] = {kFollowTones};

// The baseband chains, found on noise sweeps: the first alone, or side by
// side with the others, which catch what another band decodes, a DC level
// that wanders fast, a sender's clock well off, a noise crossing at the
// instant. Each: the low-pass in bit rates (pass, edge, length in bits) and
// the envelope's drag; the demodulator's boxcar (1/256 ticks) and whether
// its bit length follows the sender's clock.
struct BasebandChain {
  BasebandShape shape;
  std::uint32_t window;
  bool followDrift;
};
constexpr BasebandChain kBasebandChains[] = {
    {{0.55, 0.4, 5.0, 0.0}, 0, false}, {{0.5, 0.4, 5.0, 0.75}, 0, true},   {{0.65, 0.4, 6.0, 0.0}, 1000, false},
    {{0.45, 0.3, 4.0, 0.0}, 0, false}, {{0.6, 0.4, 5.0, 0.5}, 2000, true},
};

}  // namespace

ChannelReceiver::ChannelReceiver(OverloadReport& report, StreamClock& streamClock, FrameSink& outputs)
    : clockAtFrame_(streamClock, history_, outputs),
      pipelines_{{{merger_, report}, {merger_, report}, {merger_, report}, {merger_, report}, {merger_, report}}},
      flags_(pipelines_),
      sinks_{{{this, 0}, {this, 1}, {this, 2}, {this, 3}, {this, 4}}} {}

std::span<const double> ChannelReceiver::chainTilts(int chains) {
  if (chains == kFollowingChain) return kFollowingTilt;
  if (chains == 5) return kFiveChains;
  if (chains == 3) return kThreeChains;
  return kOneChain;
}

bool ChannelReceiver::start(const ReceiveOptions& options, double rate, ChannelReceiver* like) {
  isBaseband_ = options.mode == kG3ruhMode.number;
  if (isBaseband_) return startBaseband(options, rate);
  const ToneBand band = *toneBandForMode(options.mode);
  const std::span<const double> tilts = chainTilts(options.bareComparator ? 1 : options.chains);
  chainCount_ = tilts.size();
  merger_.init(clockAtFrame_, options.logBadFrames, band.baud, flags_, chainCount_);
  const double samplesPerByte = 8.0 * rate / band.baud;
  measureLevels_ = options.measureLevels;
  history_.init(std::lround(samplesPerByte));
  clockAtFrame_.setRate(rate / static_cast<double>(kTickRate), samplesPerByte);
  clockAtFrame_.fx25Frames = 0;
  clockAtFrame_.fx25Symbols = 0;
  std::array<ChainSink*, kMaxChains> sinks{};
  for (std::size_t i = 0; i < chainCount_; ++i) {
    // Every frame a chain counts goes to the merger, which decides what
    // reaches the outputs.
    pipelines_[i].setTracking(options.tracking);
    pipelines_[i].init(deriveTiming(*findPacketMode(options.mode)), 1);
    pipelines_[i].setOrigin(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(channel_));
    pipelines_[i].setFx25(options.fx25);
    pipelines_[i].setFixBits(options.fixBits);
    sinks[i] = &sinks_[i];
  }
  comparator_.setClipping(options.tracking);
  comparator_.setFollowingOffset(options.tracking);
  return comparator_.init(band, rate, !options.bareComparator, tilts,
                          std::span<ChainSink* const>(sinks.data(), chainCount_), options.toneShiftHz,
                          like != nullptr ? &like->comparator_.plan() : nullptr);
}

// Mode 4: 3 or 5 chains on their own low-passes, else the first alone.
bool ChannelReceiver::startBaseband(const ReceiveOptions& options, double rate) {
  const double baud = kG3ruhMode.halfBitHz / 2.0;
  chainCount_ = options.chains == 3 || options.chains == 5 ? static_cast<std::size_t>(options.chains) : 1;
  merger_.init(clockAtFrame_, options.logBadFrames, baud, flags_, chainCount_);
  const double samplesPerByte = 8.0 * rate / baud;
  measureLevels_ = options.measureLevels;
  history_.init(std::lround(samplesPerByte));
  clockAtFrame_.setRate(rate / static_cast<double>(kTickRate), samplesPerByte);
  clockAtFrame_.fx25Frames = 0;
  clockAtFrame_.fx25Symbols = 0;
  std::array<ChainSink*, kMaxChains> sinks{};
  std::array<BasebandShape, kMaxChains> shapes{};
  for (std::size_t i = 0; i < chainCount_; ++i) {
    shapes[i] = kBasebandChains[i].shape;
    pipelines_[i].setBaseband(kBasebandChains[i].window, kBasebandChains[i].followDrift);
    pipelines_[i].init(deriveTiming(kG3ruhMode), 1);
    pipelines_[i].setOrigin(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(channel_));
    pipelines_[i].setFx25(options.fx25);
    pipelines_[i].setFixBits(options.fixBits);
    sinks[i] = &sinks_[i];
  }
  return baseband_.init(rate, baud, std::span<const BasebandShape>(shapes.data(), chainCount_),
                        std::span<ChainSink* const>(sinks.data(), chainCount_));
}

void ChannelReceiver::ClockAtFrame::frameReceived(const Frame& frame) {
  clock_.setPositionTicks(static_cast<std::uint64_t>(frame.ticks));
  if (frame.fx25Corrected >= 0) {
    ++fx25Frames;
    fx25Symbols += frame.fx25Corrected;
  }
  // Crossing times have the filters' delay taken out: they are the input's.
  const double end = static_cast<double>(frame.ticks) * samplesPerTick_;
  const double start = end - static_cast<double>(frame.bytes.size()) * samplesPerByte_;
  const LevelMeter level = history_.over(std::llround(start), std::llround(end));
  if (level.samples() == 0) {
    next_.frameReceived(frame);
    return;
  }
  Frame withLevel = frame;
  withLevel.peakDbfs = static_cast<float>(level.peakDbfs());
  withLevel.rmsDbfs = static_cast<float>(level.rmsDbfs());
  next_.frameReceived(withLevel);
}

std::int64_t ChannelReceiver::fedTicks() const {
  std::int64_t ticks = INT64_MAX;
  for (std::size_t i = 0; i < chainCount_; ++i) {
    ticks = std::min(ticks, isBaseband_ ? baseband_.crossingTicks(i) : comparator_.crossingTicks(i));
  }
  return ticks;
}

Fx25Counters ChannelReceiver::fx25Counters() const {
  Fx25Counters merged;
  for (std::size_t i = 0; i < chainCount_; ++i) {
    const Fx25Counters& c = pipelines_[i].fx25Counters();
    if (c.tags > merged.tags) merged = c;
  }
  merged.recovered = clockAtFrame_.fx25Frames;
  merged.symbolsCorrected = clockAtFrame_.fx25Symbols;
  merged.dropped = std::max(0, merged.tags - merged.recovered - merged.cutShort);
  return merged;
}

RunCounters ChannelReceiver::counters() const {
  std::array<RunCounters, kMaxChains> chains{};
  for (std::size_t i = 0; i < chainCount_; ++i) chains[i] = pipelines_[i].counters();
  return merger_.counters(std::span<const RunCounters>(chains.data(), chainCount_));
}

}  // namespace quorvel
