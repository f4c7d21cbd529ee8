// Audio bytes through the whole decode session of quorvel-decode: the
// software comparator feeding several receive chains (fixed tilts, or the
// one whose equalisation follows the tones), their frames merged into one
// log. The first byte picks the mode, the chains and whether bad frames are
// logged. No input may crash, trip a sanitizer or hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "decode/audio_decode_session.h"
#include "decode/decode_options.h"
#include "decode/decode_session.h"
#include "input/audio_reader.h"
#include "log/null_log_files.h"

using namespace quorvel;

namespace {

class QuietLines final : public ConsoleLines {
 public:
  void line(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static NullLogFiles files;
  static ConstantClock clock;
  static QuietLines lines;
  static AudioReader reader;
  static AudioDecodeSession session(files, clock, lines);
  constexpr int kChains[] = {kFollowingChain, 1, 3, 5};
  DecodeOptions options;
  options.input = InputKind::kAudio;
  options.inputName = "fuzz";
  options.mode = 1 + data[0] % 3;
  options.chains = kChains[(data[0] / 3) % 4];
  options.logBadFrames = (data[0] & 0x40) != 0 ? 1 : 0;
  options.bareComparator = (data[0] & 0x80) != 0;
  // A header may announce hours of audio: the bytes themselves bound the
  // work, being read from memory.
  reader.openMemory(data + 1, size - 1, 1);
  session.run(options, reader, false);
  return 0;
}
