// Audio file bytes, as libsndfile reads them through virtual I/O from
// memory, into the software comparator of every packet type, filtered and
// bare, and into the baseband comparator of 9600 baud (at the rates it
// takes). No input may crash, trip a sanitizer or hang.
#include <cstddef>
#include <cstdint>

#include "dsp/baseband_comparator.h"
#include "dsp/software_comparator.h"
#include "input/audio_reader.h"

using namespace quorvel;

namespace {

struct IntervalCounter {
  std::uint64_t count = 0;
  std::uint64_t sum = 0;
  void feedIntervals(const std::int64_t*, const Tick* intervals, std::size_t n) {
    count += n;
    for (std::size_t i = 0; i < n; ++i) sum += intervals[i];
  }
};

// A bound on the work per input: a header may announce hours of audio.
constexpr std::size_t kMaxSamples = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static AudioReader reader;
  static IntervalCounter counter;
  static IntervalCounter chains[3];
  static IntervalCounter* const sinks[3] = {&chains[0], &chains[1], &chains[2]};
  static SoftwareComparator<IntervalCounter, 3> filtered;
  static SoftwareComparator<IntervalCounter> bare(counter);
  const int channel = size > 0 ? 1 + data[size - 1] % 3 : 1;
  if (!reader.openMemory(data, size, channel)) return 0;
  const int mode = 1 + static_cast<int>(size % 3);
  constexpr double kTilts[3] = {-1, 0, 1};
  const bool ready = filtered.init(*toneBandForMode(mode), reader.sampleRate(), true, kTilts, sinks) &&
                     bare.init(*toneBandForMode(mode), reader.sampleRate(), false);
  if (!ready) __builtin_trap();  // the reader accepted a rate the comparator does not
  static BasebandComparator<IntervalCounter, 3> baseband;
  constexpr BasebandShape kShapes[3] = {{0.55, 0.4, 5.0, 0.0}, {0.5, 0.4, 5.0, 0.75}, {0.45, 0.3, 4.0, 0.0}};
  const bool baseband9600 = baseband.init(reader.sampleRate(), 9600.0, kShapes, sinks);
  if (baseband9600 != (reader.sampleRate() >= kBasebandMinRate)) __builtin_trap();
  float block[AudioReader::kMaxBlock];
  std::size_t total = 0;
  while (total < kMaxSamples) {
    const std::size_t n = reader.read(block, AudioReader::kMaxBlock);
    if (n == 0) break;
    filtered.feedSamples(block, n);
    bare.feedSamples(block, n);
    if (baseband9600) baseband.feedSamples(block, n);
    total += n;
  }
  filtered.finish();
  bare.finish();
  if (baseband9600) baseband.finish();
  return 0;
}
