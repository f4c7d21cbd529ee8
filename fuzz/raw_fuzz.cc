// Raw S16_LE bytes through the raw PCM reader (its wide conversion where
// the processor has it), from a file and from a pipe: the samples must be
// what the bytes say, one by one, and a half sample at the end an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "input/audio_reader.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool pipe = (data[0] & 1) != 0;
  FuzzInput input(data + 1, size - 1, pipe);
  if (!input.ok()) return 0;
  static AudioReader reader;
  check(reader.openRaw(input.name(), 8000 + 1000 * (data[0] >> 1)));
  const std::uint8_t* bytes = data + 1;
  const std::size_t samples = (size - 1) / 2;
  float block[AudioReader::kMaxBlock];
  std::size_t at = 0;
  for (;;) {
    const std::size_t n = reader.read(block, 1 + data[size - 1] % AudioReader::kMaxBlock);
    if (n == 0) break;
    for (std::size_t i = 0; i < n; ++i, ++at) {
      check(at < samples);
      const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * at] | bytes[2 * at + 1] << 8));
      check(block[i] == static_cast<float>(value) / 32768.0f);
    }
  }
  check(at == samples);
  check(reader.failed() == ((size - 1) % 2 != 0));
  return 0;
}
