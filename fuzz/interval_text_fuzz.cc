// Interval text from a file or a pipe: every line is an interval, ignored,
// or the end of the input with a failure naming the line; the reader never
// delivers a value above 65535 nor more intervals than there are lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "input/interval_text_source.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  FuzzInput input(data + 1, size - 1, (data[0] & 1) != 0);
  if (!input.ok()) return 0;
  IntervalTextSource source(input.name());
  check(source.failure().empty());
  std::size_t lines = 1;
  for (std::size_t i = 1; i < size; ++i) lines += data[i] == '\n' ? 1 : 0;
  static Tick block[4096];
  std::size_t total = 0;
  const std::size_t capacity = 1 + data[0] % 4096;
  while (const std::size_t n = source.read(block, capacity)) {
    check(n <= capacity);
    total += n;
  }
  check(total <= lines);
  check(source.lineNumber() <= lines);
  return 0;
}
