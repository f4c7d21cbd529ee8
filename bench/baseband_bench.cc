// The 9600-baud receive chain (mode 4): the baseband comparator from audio
// samples to intervals, the intervals alone through the production pipeline
// (baseband demodulator, descrambler, HDLC), and the whole audio decode
// (comparator, chains, frames merged into a log that is dropped), on
// generated G3RUH audio: random frames at 12 dB. "realtime" is the multiple
// of real time: seconds of audio per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/overload_report.h"
#include "dsp/baseband_comparator.h"
#include "log/log_stream.h"
#include "log/null_log_files.h"
#include "output/frame_monitor.h"
#include "receive/chain_merger.h"
#include "receive/pipeline.h"
#include "signal/g3ruh_signal.h"
#include "signal/random_frame_maker.h"

namespace quorvel {

namespace {

// Drops the overload texts, so a report during a timed pass costs no output.
class QuietReport final : public OverloadReport {
 public:
  void overload(std::string_view) override {}
};

// Builds the whole clip in memory before any timing starts, so generating the signal and its noise
// stays out of the figures.
std::vector<float> g3ruhAudio(double rate) {
  AudioSignalOptions audio;
  audio.sampleRate = rate;
  audio.amplitude = 0.05;
  audio.noise = true;
  audio.snrDb = 12;
  TransmissionLayout layout;
  layout.silenceSeconds = 0.05;
  AfskOptions afsk;
  // The silence is given in two option structs; copying it from the layout keeps both at 0.05 s.
  afsk.silenceSeconds = layout.silenceSeconds;
  std::vector<float> samples;
  streamG3ruhSignal(FrameSequence(200, 42, 20, 100), layout, afsk, audio, {}, [&](const float* block, std::size_t n) {
    samples.insert(samples.end(), block, block + n);
    return true;
  });
  return samples;
}

// The first chain's shape of the channel receiver's three.
constexpr BasebandShape kShapes[] = {{0.55, 0.4, 5.0, 0.0}, {0.5, 0.4, 5.0, 0.75}, {0.65, 0.4, 6.0, 0.0}};

// Keeps a chain's output as two parallel arrays: ends[i] belongs to intervals[i]. Each call
// appends n to both, so their sizes stay equal and basebandChain can pass one size for the pair.
struct Intervals {
  std::vector<std::int64_t> ends;
  std::vector<Tick> intervals;
  void feedIntervals(const std::int64_t* e, const Tick* block, std::size_t n) {
    ends.insert(ends.end(), e, e + n);
    intervals.insert(intervals.end(), block, block + n);
  }
};

void basebandComparator(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  // At most 3: kShapes has three entries and the comparator is instantiated for three chains.
  const auto chains = static_cast<std::size_t>(state.range(1));
  const std::vector<float> samples = g3ruhAudio(rate);
  std::vector<Intervals> found(chains);
  std::vector<Intervals*> sinks;
  // The pointers stay valid because found gets its full size above and never grows.
  for (Intervals& f : found) sinks.push_back(&f);
  const auto front = std::make_unique<BasebandComparator<Intervals, 3>>();
  for (auto _ : state) {
    state.PauseTiming();
    // Without this, each pass would append to the last one's output. clear() keeps the capacity,
    // so later passes seldom allocate while timed.
    for (Intervals& f : found) {
      f.ends.clear();
      f.intervals.clear();
    }
    front->init(rate, 9600.0, {kShapes, chains}, sinks);
    state.ResumeTiming();
    front->feedSamples(samples.data(), samples.size());
    front->finish();
  }
  // Audio seconds over all passes; kIsRate divides them by the measured time. A 2 s clip run 10
  // times in 0.5 s gives 40.
  const double seconds = static_cast<double>(samples.size()) / rate * static_cast<double>(state.iterations());
  state.counters["realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(basebandComparator)->ArgsProduct({{44100, 48000, 96000}, {1, 3}})->Unit(benchmark::kMillisecond);

// Declaration order matters: log is built from files and clock, monitor from log, and the
// pipelines, which are given merger, are destroyed before it. flags refers back to the whole
// object, so a Decode must stay at one address; the benchmarks hold it by unique_ptr.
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
    // chain indexes pipelines directly, so there must be a pipeline for every chain number the
    // merger asks about.
    std::int64_t lastFlagTicks(std::size_t chain) const override { return decode.pipelines[chain]->lastFlagTicks(); }
    const Decode& decode;
  } flags{*this};
};

// The intervals of the first chain at 48 kHz through one production
// pipeline: the receive chain alone.
void basebandChain(benchmark::State& state) {
  const std::vector<float> samples = g3ruhAudio(48000);
  Intervals found;
  Intervals* sink = &found;
  const auto front = std::make_unique<BasebandComparator<Intervals, 1>>();
  // Runs once, ahead of the loop, so the comparator's cost is not in this figure. The sink list is
  // a span over the single pointer.
  front->init(48000, 9600.0, {kShapes, 1}, {&sink, 1});
  front->feedSamples(samples.data(), samples.size());
  front->finish();
  const auto decode = std::make_unique<Decode>();
  decode->log.open("con");
  decode->pipelines.push_back(std::make_unique<Pipeline>(decode->merger, decode->report));
  Pipeline& pipeline = *decode->pipelines[0];
  for (auto _ : state) {
    state.PauseTiming();
    // The last argument is the number of chains and matches the one pipeline created above.
    decode->merger.init(decode->monitor, 0, 9600, decode->flags, 1);
    pipeline.init(deriveTiming(kG3ruhMode), 1);
    state.ResumeTiming();
    pipeline.feedAt(found.ends.data(), found.intervals.data(), found.intervals.size());
    pipeline.finish();
    decode->merger.finish();
  }
  state.counters["frames"] = pipeline.counters().good;
  state.counters["intervals"] =
      benchmark::Counter(static_cast<double>(found.intervals.size()) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  const double seconds = static_cast<double>(samples.size()) / 48000.0 * static_cast<double>(state.iterations());
  state.counters["realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(basebandChain)->Unit(benchmark::kMillisecond);

// Binds a comparator output to the pipeline of the same index. It does not own the Decode, which
// must outlive it.
struct ChainSink {
  Decode* decode;
  std::size_t index;
  void feedIntervals(const std::int64_t* ends, const Tick* intervals, std::size_t n) {
    decode->pipelines[index]->feedAt(ends, intervals, n);
  }
};

void basebandDecode(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const auto chains = static_cast<std::size_t>(state.range(1));
  const std::vector<float> samples = g3ruhAudio(rate);
  const auto decode = std::make_unique<Decode>();
  decode->log.open("con");
  const auto front = std::make_unique<BasebandComparator<ChainSink, 3>>();
  std::vector<ChainSink> sinkObjects;
  std::vector<ChainSink*> sinks;
  // sinks holds addresses of these elements; without the reserve, a push_back could move them and
  // leave earlier pointers dangling.
  sinkObjects.reserve(chains);
  for (std::size_t i = 0; i < chains; ++i) {
    decode->pipelines.push_back(std::make_unique<Pipeline>(decode->merger, decode->report));
    sinkObjects.push_back({decode.get(), i});
    sinks.push_back(&sinkObjects.back());
  }
  RunCounters counters;
  for (auto _ : state) {
    state.PauseTiming();
    decode->merger.init(decode->monitor, 0, 9600, decode->flags, chains);
    for (std::size_t i = 0; i < chains; ++i) {
      decode->pipelines[i]->init(deriveTiming(kG3ruhMode), 1);
      // i is at most 2 here, so the narrowing loses nothing.
      decode->pipelines[i]->setOrigin(static_cast<std::uint8_t>(i), 1);
    }
    front->init(rate, 9600.0, {kShapes, chains}, sinks);
    state.ResumeTiming();
    front->feedSamples(samples.data(), samples.size());
    front->finish();
    // Finishing follows the data: comparator, pipelines, then merger, so whatever a stage still
    // hands on reaches one that is not yet finished.
    for (const auto& p : decode->pipelines) p->finish();
    decode->merger.finish();
    // Gathered in chain order within the timed part; the merger makes one total of them, and the
    // last pass's total is reported.
    std::vector<RunCounters> each;
    for (const auto& p : decode->pipelines) each.push_back(p->counters());
    counters = decode->merger.counters(each);
  }
  const double seconds = static_cast<double>(samples.size()) / rate * static_cast<double>(state.iterations());
  state.counters["realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
  state.counters["frames"] = counters.good;
}
BENCHMARK(basebandDecode)->ArgsProduct({{44100, 48000, 96000}, {1, 3}})->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace quorvel
