// Audio file bytes, as libsndfile reads them through virtual I/O from
// memory, into the software comparator of every packet type, filtered and
// bare. No input may crash, trip a sanitizer or hang.
#include <cstddef>
#include <cstdint>

#include "audio/audio_reader.h"
#include "audio/software_comparator.h"

namespace {

struct IntervalCounter {
  std::uint64_t count = 0;
  std::uint64_t sum = 0;
  void feedInterval(Tick interval) {
    ++count;
    sum += interval;
  }
};

// A bound on the work per input: a header may announce hours of audio.
constexpr std::size_t kMaxSamples = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static AudioReader reader;
  static IntervalCounter counter;
  static SoftwareComparator<IntervalCounter> comparators[2] = {
      SoftwareComparator<IntervalCounter>(counter), SoftwareComparator<IntervalCounter>(counter)};
  const int channel = size > 0 ? 1 + data[size - 1] % 3 : 1;
  if (!reader.openMemory(data, size, channel)) return 0;
  const int mode = 1 + static_cast<int>(size % 3);
  ComparatorSettings bare;
  bare.filter = false;
  const bool ready = comparators[0].init(*toneBandForMode(mode), reader.sampleRate(), {}) &&
                     comparators[1].init(*toneBandForMode(mode), reader.sampleRate(), bare);
  if (!ready) __builtin_trap();  // the reader accepted a rate the comparator does not
  float block[AudioReader::kMaxBlock];
  std::size_t total = 0;
  while (total < kMaxSamples) {
    const std::size_t n = reader.read(block, AudioReader::kMaxBlock);
    if (n == 0) break;
    for (auto& comparator : comparators) comparator.feedSamples(block, n);
    total += n;
  }
  for (auto& comparator : comparators) comparator.finish();
  return 0;
}
