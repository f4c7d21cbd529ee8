// The demodulator's stages against a plain model of their steps, written for
// clarity rather than speed: one statement per step, no locals carried across
// calls, the overload restart spelled out. Both are fed the same interval
// streams in every mode, and every Segment, overload line and bit decision
// (with the high time and values around it) must agree, as must the whole
// state of the three stages after each interval. This guards the fast stages
// against drifting from the steps: zero-length entries and pieces, the
// moment of an overload, and the 16-bit wrap all have to come out the same.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/packet_mode.h"
#include "demod/bit_sampler.h"
#include "demod/decision_queue.h"
#include "demod/delay_discriminator.h"
#include "demod/demodulator.h"
#include "dsp/software_comparator.h"
#include "signal/afsk_generator.h"
#include "signal/afsk_signal.h"
#include "signal/audio_signal.h"

namespace quorvel {

namespace {

std::uint16_t next32(std::uint16_t i) { return static_cast<std::uint16_t>((i + 1) & 0x1F); }
std::uint16_t next64(std::uint16_t i) { return static_cast<std::uint16_t>((i + 1) & 0x3F); }

// What the chain hands on or reports, in order: a Segment (level,
// duration), an overload (0 the discriminator, 1 the filter), a decision
// (level, high time at the odd sample, value of the even sample before it).
struct Event {
  char kind;
  int a;
  int b;
  int c;
  friend bool operator==(const Event&, const Event&) = default;
};

std::string describe(const std::vector<Event>& events, std::size_t k) {
  if (k >= events.size()) return "nothing";
  const Event& e = events[k];
  return std::string(1, e.kind) + " " + std::to_string(e.a) + " " + std::to_string(e.b) + " " + std::to_string(e.c);
}

struct StepModel {
  std::vector<Event>* events = nullptr;

  // Discriminator.
  std::uint16_t dDurations[32] = {};
  std::uint16_t dRead = 0, dWrite = 0, dCount = 0, delay = 0;
  // Filter.
  std::uint16_t fDurations[64] = {};
  std::uint8_t fLevels[64] = {};
  std::uint16_t fRead = 0, fWrite = 0, highSum = 0, window = 0;
  // Sampler.
  std::uint16_t samplePeriod = 0, ticksToSample = 0, threshold = 0;
  std::int16_t lastValue = 0;
  std::uint8_t lastLevel = 0, levelBefore = 0, phase = 0;

  void initDiscriminator() {
    dRead = 0;
    dDurations[0] = delay;
    dWrite = 1;
    dCount = 1;
  }
  void initFilter() {
    fRead = 0;
    fDurations[0] = window;
    fLevels[0] = 0;
    fWrite = 1;
    highSum = 0;
  }
  void init(const DemodTiming& t) {
    delay = t.delayTicks;
    initDiscriminator();
    window = t.windowTicks;
    initFilter();
    samplePeriod = t.halfBitTicks;
    ticksToSample = t.halfBitTicks;
    threshold = static_cast<std::uint16_t>(t.windowTicks >> 1);
    lastValue = 0;
    lastLevel = levelBefore = phase = 0;
  }

  void feedInterval(std::uint16_t d) {
    dDurations[dWrite] = d;
    dWrite = next32(dWrite);
    if (dWrite == dRead) {
      // Overload: the line, a fresh window, and the interval stored again.
      events->push_back({'O', 0, 0, 0});
      initDiscriminator();
      dDurations[dWrite] = d;
      dWrite = next32(dWrite);
    }
    dCount = static_cast<std::uint16_t>(dCount + 1);
    while (d != 0) {
      const std::uint8_t level = dCount % 2 == 0 ? 1 : 0;
      if (d < dDurations[dRead]) {
        feedSegment(level, d);
        dDurations[dRead] = static_cast<std::uint16_t>(dDurations[dRead] - d);
        d = 0;
      } else {
        const std::uint16_t oldest = dDurations[dRead];
        feedSegment(level, oldest);
        d = static_cast<std::uint16_t>(d - oldest);
        dRead = next32(dRead);
        dCount = static_cast<std::uint16_t>(dCount - 1);
      }
    }
  }

  void feedSegment(std::uint8_t level, std::uint16_t d) {
    events->push_back({'S', level, d, 0});
    while (d != 0) {
      if (d < ticksToSample) {
        push(level, d);
        ticksToSample = static_cast<std::uint16_t>(ticksToSample - d);
        d = 0;
      } else {
        push(level, ticksToSample);
        d = static_cast<std::uint16_t>(d - ticksToSample);
        ticksToSample = samplePeriod;
        sample(highSum);
      }
    }
  }

  void push(std::uint8_t level, std::uint16_t d) {
    fDurations[fWrite] = d;
    fLevels[fWrite] = level;
    fWrite = next64(fWrite);
    if (fWrite == fRead) {
      events->push_back({'O', 1, 0, 0});
      initFilter();
      fDurations[fWrite] = d;
      fLevels[fWrite] = level;
      fWrite = next64(fWrite);
    }
    if (level != 0) highSum = static_cast<std::uint16_t>(highSum + d);
    while (d != 0) {
      if (d < fDurations[fRead]) {
        fDurations[fRead] = static_cast<std::uint16_t>(fDurations[fRead] - d);
        if (fLevels[fRead] != 0) highSum = static_cast<std::uint16_t>(highSum - d);
        d = 0;
      } else {
        d = static_cast<std::uint16_t>(d - fDurations[fRead]);
        if (fLevels[fRead] != 0) highSum = static_cast<std::uint16_t>(highSum - fDurations[fRead]);
        fRead = next64(fRead);
      }
    }
  }

  void sample(std::uint16_t h) {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(h - threshold));
    const std::uint8_t l = v > 0 ? 1 : 0;
    if (phase == 1) events->push_back({'L', lastLevel, h, lastValue});
    if (phase == 0 && l != levelBefore) {
      const auto e = static_cast<std::int16_t>(l == 0 ? lastValue : -lastValue);
      if (e > 0) {
        ticksToSample = static_cast<std::uint16_t>(ticksToSample + e / 8);
      } else {
        ticksToSample = static_cast<std::uint16_t>(ticksToSample - (-e) / 8);
      }
      if (e > 1) {
        ticksToSample = static_cast<std::uint16_t>(ticksToSample + 1);
      } else if (e < -1) {
        ticksToSample = static_cast<std::uint16_t>(ticksToSample - 1);
      }
    }
    phase = static_cast<std::uint8_t>(1 - phase);
    levelBefore = lastLevel;
    lastValue = v;
    lastLevel = l;
  }

  std::vector<int> state() const {
    std::vector<int> s{dRead, dWrite, dCount};
    for (std::uint16_t i = dRead; i != dWrite; i = next32(i)) s.push_back(dDurations[i]);
    // The filter's pieces, not where they lie in the ring: the fast filter
    // counts the cuts at the instants without storing them.
    s.insert(s.end(), {-1, highSum});
    for (std::uint16_t i = fRead; i != fWrite; i = next64(i)) {
      s.insert(s.end(), {fDurations[i], fLevels[i]});
    }
    s.insert(s.end(), {-1, samplePeriod, ticksToSample, threshold, lastValue, lastLevel, levelBefore, phase});
    return s;
  }
};

// d: the discriminator's views, f: the filter's, sampler: the sampler's
// (the demodulator has all three).
std::vector<int> stateOf(const auto& d, const auto& f, const auto& sampler) {
  std::vector<int> s{d.readIndex(), d.writeIndex(), d.entryCount()};
  for (std::uint16_t i = d.readIndex(); i != d.writeIndex(); i = next32(i)) s.push_back(d.duration(i));
  s.insert(s.end(), {-1, f.highTime()});
  f.forEachPiece([&s](Tick duration, std::uint8_t level) { s.insert(s.end(), {duration, level}); });
  s.insert(s.end(), {-1, sampler.samplePeriod(), sampler.ticksToSample(), sampler.threshold(), sampler.lastValue(),
                     sampler.lastLevel(), sampler.levelBefore(), sampler.phase()});
  return s;
}

int overloadKind(std::string_view line) { return line == BoxcarFilter<>::kOverloadLine ? 1 : 0; }

// The project's stages with a tap between the discriminator and the sampler
// that records every Segment, and the sampler read at every decision.
struct Stages : OverloadReport {
  struct Levels {
    Stages* stages;
    void feedLevel(std::uint8_t level) {
      const auto& s = stages->sampler;
      stages->events.push_back({'L', level, s.filter().highTime(), s.lastValue()});
    }
  };
  struct Segments {
    Stages* stages;
    void feedSpan(std::uint8_t level, std::uint32_t from, std::uint32_t to) {
      stages->events.push_back({'S', level, static_cast<Tick>(to - from), 0});
      stages->sampler.feedSpan(level, from, to);
    }
  };

  std::vector<Event> events;
  Levels levels{this};
  Segments segments{this};
  BitSampler<Levels> sampler{levels, *this};
  DelayDiscriminator<Segments> discriminator{segments, *this};

  void overload(std::string_view line) override { events.push_back({'O', overloadKind(line), 0, 0}); }
  std::vector<int> state() const { return stateOf(discriminator, sampler.filter(), sampler); }
};

// The demodulator bound as the production chain binds it: the stages' work
// in one loop over a block, the decisions and overload lines held in the
// queue until the block is done. A decision is recorded with the
// clock it was stamped with: the sum of the intervals up to its own.
struct Chain : OverloadReport {
  struct Levels {
    Chain* chain;
    void feedLevel(std::uint8_t level) { chain->events.push_back({'L', level, static_cast<int>(chain->clock), 0}); }
  };
  using Queue = DecisionQueue<Levels>;

  std::vector<Event> events;
  std::int64_t clock = 0;
  Levels levels{this};
  Queue queue{levels, *this, clock};
  Demodulator<Queue> demod{queue};

  void overload(std::string_view line) override { events.push_back({'O', overloadKind(line), 0, 0}); }
  void feed(const Tick* intervals, std::size_t n) {
    const auto feedPart = [this](const Tick* part, std::size_t count) { return demod.feed(part, count); };
    queue.feedBlock(feedPart, intervals, n, [this](const Tick*) {
      return SumClock<Demodulator<Queue>>{clock, demod.now(), demod};
    });
  }
  std::vector<int> state() const { return stateOf(demod, demod, demod); }
};

std::size_t firstDifference(const std::vector<Event>& a, const std::vector<Event>& b) {
  std::size_t k = 0;
  while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
  return k;
}

// Feeds the model and the tapped stages interval by interval, and the
// production binding in blocks of changing length; stops at the first
// difference, which it reports.
void expectSameAsTheSteps(int mode, const std::vector<Tick>& intervals) {
  const DemodTiming timing = deriveTiming(*findPacketMode(mode));
  std::vector<Event> modelEvents;
  StepModel model;
  model.events = &modelEvents;
  model.init(timing);
  Stages stages;
  stages.discriminator.init(timing.delayTicks);
  stages.sampler.init(timing.windowTicks, timing.halfBitTicks);
  Chain chain;
  chain.demod.init(timing.delayTicks, timing.windowTicks, timing.halfBitTicks);
  std::vector<Event> blockEvents;  // the model's, without the Segments, decisions with their time
  int now = 0;
  const std::size_t blocks[] = {1, 7, 64, 2, 500, 3};
  std::size_t blockStart = 0;
  std::size_t blockCount = 0;
  for (std::size_t i = 0; i < intervals.size(); ++i) {
    model.feedInterval(intervals[i]);
    stages.discriminator.feedInterval(intervals[i]);
    if (modelEvents != stages.events) {
      const std::size_t k = firstDifference(modelEvents, stages.events);
      ADD_FAILURE() << "mode " << mode << ", interval " << i << " (" << intervals[i] << "): the steps give "
                    << describe(modelEvents, k) << ", the stages " << describe(stages.events, k);
      return;
    }
    const std::vector<int> state = model.state();
    if (state != stages.state()) {
      ADD_FAILURE() << "mode " << mode << ", state after interval " << i << " (" << intervals[i] << ")";
      return;
    }
    now += intervals[i];
    for (const Event& e : modelEvents) {
      if (e.kind == 'L') blockEvents.push_back({'L', e.a, now, 0});
      if (e.kind == 'O') blockEvents.push_back(e);
    }
    modelEvents.clear();
    stages.events.clear();
    const std::size_t length = blocks[blockCount % std::size(blocks)];
    if (i + 1 - blockStart == length || i + 1 == intervals.size()) {
      chain.feed(intervals.data() + blockStart, i + 1 - blockStart);
      if (blockEvents != chain.events) {
        const std::size_t k = firstDifference(blockEvents, chain.events);
        ADD_FAILURE() << "mode " << mode << ", block of intervals " << blockStart << " to " << i << ": the steps give "
                      << describe(blockEvents, k) << ", the chain " << describe(chain.events, k);
        return;
      }
      if (state != chain.state()) {
        ADD_FAILURE() << "mode " << mode << ", state after the block of intervals " << blockStart << " to " << i;
        return;
      }
      blockEvents.clear();
      chain.events.clear();
      blockStart = i + 1;
      ++blockCount;
    }
  }
}

std::vector<Tick> randomStream(std::uint32_t seed, const std::function<Tick(std::mt19937&)>& draw) {
  std::mt19937 random(seed);
  std::vector<Tick> out(4000);
  for (Tick& t : out) t = draw(random);
  return out;
}

Tick below(std::mt19937& random, unsigned n) { return static_cast<Tick>(random() % n); }

TEST(DemodulatorSteps, StagesAgreeWithAPlainModelOfTheSteps) {
  struct Stream {
    std::string name;
    std::vector<Tick> intervals;
  };
  std::vector<Stream> streams;
  // Steady intervals through both overload bands and past them; steady
  // tones of every mode's frequencies and beyond.
  for (Tick t = 0; t <= 130; ++t) streams.push_back({"steady " + std::to_string(t), std::vector<Tick>(300, t)});
  for (Tick t : {Tick{527}, Tick{1053}, Tick{2983}, Tick{32767}, Tick{40000}, Tick{65535}}) {
    streams.push_back({"steady " + std::to_string(t), std::vector<Tick>(200, t)});
  }
  for (double hz : {600.0, 800.0, 1200.0, 1300.0, 1700.0, 2100.0, 2200.0, 9000.0}) {
    std::vector<Tick> tone;
    double previous = 0;
    for (int i = 1; i <= 3000; ++i) {
      const double edge = std::round(i * static_cast<double>(kTickRate) / (2 * hz));
      tone.push_back(static_cast<Tick>(edge - previous));
      previous = edge;
    }
    streams.push_back({"tone " + std::to_string(hz), tone});
  }
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    streams.push_back({"any 16-bit", randomStream(seed, [](std::mt19937& r) { return static_cast<Tick>(r()); })});
    streams.push_back({"chatter", randomStream(seed, [](std::mt19937& r) { return below(r, 40); })});
    streams.push_back({"zeros among half cycles",
                       randomStream(seed, [](std::mt19937& r) { return r() % 4 == 0 ? Tick{0} : below(r, 1200); })});
    streams.push_back({"gaps and extremes", randomStream(seed, [](std::mt19937& r) {
                         const Tick pick[] = {0, 32767, 65535, below(r, 64), static_cast<Tick>(r())};
                         return pick[r() % 5];
                       })});
  }
  // FSK of every mode, jittered and chattering, into every mode's stages.
  std::mt19937 bits(9);
  for (int mode = 1; mode <= 3; ++mode) {
    std::vector<std::uint8_t> levels;
    for (int i = 0; i < 600; ++i) levels.push_back(static_cast<std::uint8_t>(i < 120 ? i % 8 != 0 : (bits() & 1) != 0));
    AfskOptions options;
    options.bitRateErrorPercent = mode - 2;
    options.startPhaseCycles = 0.3;
    CaptureEffects effects;
    effects.jitterTicks = 15;
    effects.chatterProbability = 0.05;
    effects.chatterPairs = mode;
    effects.chatterSpacingTicks = 2;
    streams.push_back({"fsk of mode " + std::to_string(mode),
                       afskIntervals(*afskTonesForMode(mode), {levels, levels}, options, effects)});
  }

  // The comparator's intervals from noisy audio, as the audio decoder feeds
  // the chain.
  for (int mode : {1, 3}) {
    for (double snr : {10.0, 3.0, -1.0}) {
      streams.push_back({"audio of mode " + std::to_string(mode) + " at " + std::to_string(snr) + " dB",
                         noisyFrameIntervals(mode, 3, 5, snr)});
    }
  }

  for (const Stream& stream : streams) {
    SCOPED_TRACE(stream.name);
    for (int mode = 1; mode <= 3; ++mode) expectSameAsTheSteps(mode, stream.intervals);
  }
}

}  // namespace

}  // namespace quorvel
