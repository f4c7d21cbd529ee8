// An AGW client's bytes as the server reads them: in the pieces the first
// bytes choose, the requests must be those of a reading of the whole stream
// at once, up to the first header that announces too much data.

#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "output/agw_message.h"

using namespace quorvel;

namespace {

struct Reading {
  std::vector<agw::Header> requests;
  bool tooLong = false;
};

bool same(const agw::Header& a, const agw::Header& b) {
  return a.port == b.port && a.kind == b.kind && a.pid == b.pid && a.callFrom == b.callFrom && a.callTo == b.callTo &&
         a.dataLength == b.dataLength;
}

// Feeds stream in the pieces of sizes (cycled; a 0 is a piece of one byte).
Reading read(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> sizes) {
  agw::RequestReader reader;
  Reading out;
  std::size_t turn = 0;
  while (!stream.empty() && !out.tooLong) {
    std::size_t size = sizes.empty() ? stream.size() : sizes[turn++ % sizes.size()];
    if (size == 0) size = 1;
    std::span<const std::uint8_t> piece = stream.first(std::min(size, stream.size()));
    stream = stream.subspan(piece.size());
    while (!out.tooLong) {
      const std::size_t before = piece.size();
      const agw::RequestReader::Step step = reader.next(piece);
      check(piece.size() <= before);
      if (step == agw::RequestReader::Step::kMore) {
        check(piece.empty());
        break;
      }
      if (step == agw::RequestReader::Step::kTooLong) {
        out.tooLong = true;
        check(reader.header().dataLength > agw::kMaxDataLength);
        break;
      }
      out.requests.push_back(reader.header());
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte: how many piece sizes follow; the rest is the stream.
  const std::size_t count = std::min<std::size_t>(data[0] % 16, size - 1);
  const std::span<const std::uint8_t> sizes(data + 1, count);
  const std::span<const std::uint8_t> stream(data + 1 + count, size - 1 - count);
  const Reading whole = read(stream, {});
  const Reading pieces = read(stream, sizes);
  check(whole.tooLong == pieces.tooLong);
  check(whole.requests.size() == pieces.requests.size());
  for (std::size_t i = 0; i < whole.requests.size(); ++i) check(same(whole.requests[i], pieces.requests[i]));
  return 0;
}
