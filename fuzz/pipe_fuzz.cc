// Audio bytes as they come from a pipe: read strictly forward with no
// length known, the header parsed on what was read ahead, into the
// software comparator. No input may crash, trip a sanitizer, hang or grow
// without bound (libFuzzer's -rss_limit_mb and -timeout watch the last two).
#include <cstddef>
#include <cstdint>

#include "dsp/software_comparator.h"
#include "input/audio_reader.h"

using namespace quorvel;

namespace {

struct IntervalCounter {
  std::uint64_t count = 0;
  void feedIntervals(const std::int64_t*, const Tick*, std::size_t n) { count += n; }
};

// A bound on the work per input: a header may announce hours of audio.
constexpr std::size_t kMaxSamples = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static AudioReader reader;
  static IntervalCounter counter;
  static SoftwareComparator<IntervalCounter> comparator(counter);
  const int channel = size > 0 ? 1 + data[0] % 2 : 1;
  if (!reader.openMemoryPipe(data, size, channel)) return 0;
  if (!comparator.init(*toneBandForMode(3), reader.sampleRate(), true)) __builtin_trap();
  float block[AudioReader::kMaxBlock];
  std::size_t total = 0;
  while (total < kMaxSamples) {
    const std::size_t n = reader.read(block, AudioReader::kMaxBlock);
    if (n == 0) break;
    comparator.feedSamples(block, n);
    total += n;
  }
  comparator.finish();
  return 0;
}
