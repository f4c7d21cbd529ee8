// The receive chain from intervals to the log, in each mode, on generated
// signal: random frames with four flags between them. The log goes to a
// sink that drops it, so the figure is the chain's own cost, printing
// included. "realtime" is the multiple of real time at 4400 intervals per
// second, the rate of the highest VHF tone (2200 Hz).
//
// The same chain on the intervals that the software comparator finds in
// noisy audio, as quorvel-decode feeds it: far more crossings than the
// tones have, of random lengths, and random bits between the frames.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/overload_report.h"
#include "dsp/software_comparator.h"
#include "log/log_stream.h"
#include "log/null_log_files.h"
#include "output/frame_monitor.h"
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

std::vector<Tick> signalFor(int mode) {
  const FrameList list = randomFrameList(200, 42, 0, 128);
  CaptureEffects effects;
  effects.jitterTicks = mode == 1 ? 20 : 5;
  return afskIntervals(*afskTonesForMode(mode), transmissionBursts(list.frames, {}), {}, effects);
}

// Not inlined, so that a profiler can count exactly this: the chain's work.
[[gnu::noinline]] void feedAll(Pipeline& pipeline, const std::vector<Tick>& intervals) {
  pipeline.feed(intervals.data(), intervals.size());
}

// Feeds the intervals to a fresh chain once per iteration (bad frames
// logged or not, FX.25 on or off); the counters of the last pass. Items are
// intervals.
RunCounters runChain(benchmark::State& state, int mode, const std::vector<Tick>& intervals, std::uint8_t logBadFrames,
                     bool fx25 = true) {
  NullLogFiles files;
  ConstantClock clock;
  QuietReport report;
  LogStream log(files, clock);
  log.open("con");
  FrameMonitor monitor(log);
  const auto pipeline = std::make_unique<Pipeline>(monitor, report);
  pipeline->setFx25(fx25);
  RunCounters counters;
  for (auto _ : state) {
    pipeline->init(deriveTiming(*findPacketMode(mode)), logBadFrames);
    feedAll(*pipeline, intervals);
    log.flush();
    counters = pipeline->counters();
  }
  const auto total = static_cast<double>(intervals.size()) * static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(total));
  state.counters["frames"] = counters.good;
  // Per pass, so that a profile of one pass gives the cost per interval.
  state.counters["intervals"] = static_cast<double>(intervals.size());
  return counters;
}

void receiveChain(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const std::vector<Tick> intervals = signalFor(mode);
  const RunCounters counters = runChain(state, mode, intervals, 0);
  if (counters.good != 200) state.SkipWithError("not every frame was decoded");
  const auto total = static_cast<double>(intervals.size()) * static_cast<double>(state.iterations());
  state.counters["realtime"] = benchmark::Counter(total / 4400.0, benchmark::Counter::kIsRate);
}

BENCHMARK(receiveChain)->ArgName("mode")->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

void noisyChain(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const std::vector<Tick> intervals = noisyFrameIntervals(mode, 20, 42, static_cast<double>(state.range(1)));
  state.counters["bad"] = runChain(state, mode, intervals, 1, state.range(2) != 0).crcErrors;
}

// 10 dB, 3 dB, and noise alone (-1); FX.25 on (the default) and off, whose
// times should stay within a few percent of each other: the tag search is a
// shift and eleven compares per bit.
BENCHMARK(noisyChain)
    ->ArgNames({"mode", "snr", "fx25"})
    ->ArgsProduct({{1, 2, 3}, {10, 3, -1}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace quorvel
