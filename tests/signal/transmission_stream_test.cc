// The transmission made a frame at a time against the same transmission held
// whole: every transition time and every audio sample equal, to the bit.

#include "signal/transmission_stream.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "signal/afsk_generator.h"
#include "signal/audio_signal.h"

namespace quorvel {

namespace {

using Levels = std::vector<std::vector<std::uint8_t>>;

// The bursts as encodeHdlc makes them from the whole list of frames.
Levels wholeBursts(const FrameList& list, const TransmissionLayout& layout) {
  const HdlcLayout hdlc{layout.preambleFlags, layout.flagsBetween, layout.trailingFlags, layout.fx25CheckBytes};
  Levels bursts;
  // Without silence all frames share one burst. With silence each frame is encoded alone, so every
  // burst has its own preamble and trailing flags and its levels start afresh.
  if (layout.silenceSeconds == 0) return {nrziLevels(encodeHdlc(list.frames, hdlc))};
  for (const auto& frame : list.frames) bursts.push_back(nrziLevels(encodeHdlc({frame}, hdlc)));
  return bursts;
}

TEST(TransmissionStream, EqualsTheTransmissionHeldWhole) {
  struct Case {
    std::string_view name;
    int mode;
    TransmissionLayout layout;
    AfskOptions afsk;
    CaptureEffects effects;
  };
  // The layout's silence decides whether frames get bursts of their own, while the gap in the
  // expected signal comes from the AFSK options: 0.3 s in the second case, not 0.2 s. Mode 1
  // transitions are about 746 to 994 ticks apart, so jitter of 2000 moves them past their
  // neighbours. In the third case a chatter spacing of 900 exceeds mode 2's half periods of about
  // 284 to 459 ticks, which mixes added transitions with later real ones.
  const Case kCases[] = {
      {"one burst", 3, {}, {}, {.jitterTicks = 300, .chatterProbability = 0.05, .chatterPairs = 2}},
      // Jitter of many transitions' spacing: the order is found far back.
      {"a burst per frame, lead-in, slow bits, start phase",
       1,
       {.silenceSeconds = 0.2},
       {.bitRateErrorPercent = -3, .startPhaseCycles = 0.4, .leadInSeconds = 0.25, .silenceSeconds = 0.3},
       {.jitterTicks = 2000, .seed = 5}},
      {"FX.25, no preamble, one flag between",
       2,
       {.preambleFlags = 0, .flagsBetween = 1, .trailingFlags = 0, .fx25CheckBytes = 16},
       {.bitRateErrorPercent = 2},
       {.chatterProbability = 0.2, .chatterPairs = 3, .chatterSpacingTicks = 900, .seed = 7}},
  };
  AudioSignalOptions audio;
  audio.noise = true;
  audio.snrDb = 15;
  audio.tiltDbPerOctave = -6;
  audio.frequencyOffsetHz = 30;
  audio.sampleRate = 11025;
  audio.tailSeconds = 0.1;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const FrameList list = randomFrameList(6, 11, 0, 120);
    const FrameSequence frames(list.frames);
    const AfskTones tones = *afskTonesForMode(c.mode);
    const Levels bursts = wholeBursts(list, c.layout);
    // Checked first, because a difference in the bursts would make the comparisons below fail as
    // well.
    EXPECT_EQ(transmissionBursts(list.frames, c.layout), bursts);
    const AfskSignal whole(tones, bursts, c.afsk);

    std::vector<double> ticks;
    forEachTransitionTick(tones, frames, c.layout, c.afsk, [&](double t) {
      ticks.push_back(t);
      return true;
    });
    // Doubles are compared exactly, with no tolerance. The stream must therefore reach each time
    // by arithmetic that rounds the same way; a running sum in place of a product could already
    // fail.
    EXPECT_EQ(ticks, whole.transitionTicks());
    // applyCaptureEffects sorts only once all transitions are in.
    std::vector<double> captured;
    forEachCapturedTick(tones, frames, c.layout, c.afsk, c.effects, [&](double t) {
      captured.push_back(t);
      return true;
    });
    // The streamed version has to hand out ticks in final order before it has seen the whole
    // signal, and it must draw the same random numbers for the same transitions.
    EXPECT_EQ(captured, applyCaptureEffects(whole.transitionTicks(), c.effects));

    AfskSignalStream stream(tones, frames, c.layout, c.afsk);
    EXPECT_EQ(stream.burstCount(), whole.burstCount());
    EXPECT_EQ(stream.durationSeconds(), whole.durationSeconds());
    // Noise is on, so equal samples also need the noise to be the same in both renderings.
    EXPECT_EQ(renderAudioSignal(stream, tones.lowHz, tones.highHz, audio),
              renderAudioSignal(whole, tones.lowHz, tones.highHz, audio));
  }
}

}  // namespace

}  // namespace quorvel
