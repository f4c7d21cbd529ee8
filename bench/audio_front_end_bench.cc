// The software comparator from audio samples to intervals, and the whole
// audio decode (comparator and receive chains, frames merged into a log that
// is dropped), on generated noisy audio: random frames of mode 3 at 10 dB.
// "realtime" is the multiple of real time: seconds of audio per second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/overload_report.h"
#include "dsp/software_comparator.h"
#include "log/log_stream.h"
#include "log/null_log_files.h"
#include "output/frame_monitor.h"
#include "receive/chain_merger.h"
#include "receive/pipeline.h"
#include "signal/afsk_generator.h"
#include "signal/afsk_signal.h"
#include "signal/audio_signal.h"

namespace quorvel {

namespace {

class QuietReport final : public OverloadReport {
 public:
  void overload(std::string_view) override {}
};

std::vector<float> audioFor(double rate) {
  AudioSignalOptions options;
  options.sampleRate = rate;
  options.amplitude = 0.05;
  options.noise = true;
  options.snrDb = 10;
  return randomFrameAudio(3, 40, 42, options);
}

struct IntervalCount {
  std::uint64_t intervals = 0;
  void feedIntervals(const std::int64_t*, const Tick*, std::size_t n) { intervals += n; }
};

constexpr double kTilts[] = {0.0, 1.0, -1.0};

// Chains 0: the default decode's front end, one chain that follows the
// tones, fed 16-bit PCM as a raw or WAV file gives it.
void comparator(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const bool following = state.range(1) == 0;
  const auto chains = following ? std::size_t{1} : static_cast<std::size_t>(state.range(1));
  const std::vector<float> samples = audioFor(rate);
  std::vector<std::int16_t> pcm;
  for (float x : samples) pcm.push_back(static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f)));
  const double follow = kFollowTones;
  IntervalCount counts[3];
  IntervalCount* sinks[3] = {&counts[0], &counts[1], &counts[2]};
  const auto front = std::make_unique<SoftwareComparator<IntervalCount, 3>>();
  for (auto _ : state) {
    // The filter design at start-up is not part of the cost per sample.
    state.PauseTiming();
    front->init(*toneBandForMode(3), rate, true, {following ? &follow : kTilts, chains}, {sinks, chains});
    state.ResumeTiming();
    if (following) {
      front->feedPcm16(pcm.data(), pcm.size());
    } else {
      front->feedSamples(samples.data(), samples.size());
    }
    front->finish();
  }
  const double seconds = static_cast<double>(samples.size()) / rate * static_cast<double>(state.iterations());
  state.counters["realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
  // Crossings per second of audio: the load a chain puts on its receiver.
  state.counters["intervals/s"] = static_cast<double>(counts[0].intervals) / seconds;
}
BENCHMARK(comparator)->ArgsProduct({{22050, 48000}, {0, 1, 3}})->Unit(benchmark::kMillisecond);

// The comparator's chains into production pipelines and the merger.
struct Decode {
  NullLogFiles files;
  ConstantClock clock;
  QuietReport report;
  LogStream log{files, clock};
  FrameMonitor monitor{log};
  ChainMerger merger;
  std::vector<std::unique_ptr<Pipeline>> pipelines;
  struct Flags final : ChainMerger::Flags {
    explicit Flags(const Decode& d) : decode(d) {}
    std::int64_t lastFlagTicks(std::size_t chain) const override { return decode.pipelines[chain]->lastFlagTicks(); }
    const Decode& decode;
  } flags{*this};
};

struct ChainSink {
  Decode* decode;
  std::size_t index;
  void feedIntervals(const std::int64_t* ends, const Tick* intervals, std::size_t n) {
    decode->pipelines[index]->feedAt(ends, intervals, n);
  }
};

void audioDecode(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const auto chains = static_cast<std::size_t>(state.range(1));
  const std::vector<float> samples = audioFor(rate);
  const auto decode = std::make_unique<Decode>();
  decode->log.open("con");
  const auto front = std::make_unique<SoftwareComparator<ChainSink, 3>>();
  std::vector<ChainSink> sinkObjects;
  std::vector<ChainSink*> sinks;
  sinkObjects.reserve(chains);
  for (std::size_t i = 0; i < chains; ++i) {
    decode->pipelines.push_back(std::make_unique<Pipeline>(decode->merger, decode->report));
    sinkObjects.push_back({decode.get(), i});
    sinks.push_back(&sinkObjects.back());
  }
  RunCounters counters;
  for (auto _ : state) {
    state.PauseTiming();
    decode->merger.init(decode->monitor, 0, 1200, decode->flags, chains);
    for (std::size_t i = 0; i < chains; ++i) {
      decode->pipelines[i]->init(deriveTiming(*findPacketMode(3)), 1);
      decode->pipelines[i]->setOrigin(static_cast<std::uint8_t>(i), 1);
    }
    front->init(*toneBandForMode(3), rate, true, {kTilts, chains}, sinks);
    state.ResumeTiming();
    front->feedSamples(samples.data(), samples.size());
    front->finish();
    decode->merger.finish();
    std::vector<RunCounters> each;
    for (const auto& p : decode->pipelines) each.push_back(p->counters());
    counters = decode->merger.counters(each);
  }
  const double seconds = static_cast<double>(samples.size()) / rate * static_cast<double>(state.iterations());
  state.counters["realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
  state.counters["frames"] = counters.good;
}
BENCHMARK(audioDecode)->ArgsProduct({{22050, 48000}, {1, 3}})->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace quorvel
