#include "hdlc/fx25_code.h"

// libfec's header declares C functions without saying so.
extern "C" {
#include <fec.h>
}

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "hdlc/frame_assembler.h"
#include "hdlc/frame_checker.h"
#include "hdlc/nrzi_flag_detector.h"

namespace quorvel {

namespace {

constexpr int kSymbolBits = 8;
constexpr int kFieldPolynomial = 0x11D;
constexpr int kFirstRoot = 1;
constexpr int kPrimitiveElement = 1;

// The codec of a code: one per number of check bytes.
std::size_t codecIndex(const Fx25Code& code) { return code.checkBytes == 16 ? 0 : code.checkBytes == 32 ? 1 : 2; }

// A shortened block in the full code's layout: its data, zeros up to the
// full data length, its check bytes.
using FullBlock = std::array<std::uint8_t, kFx25MaxBlockBytes>;

// With 128 data and 16 check bytes, the data fills 0 to 127, the zeros 128 to 238 and the check
// bytes 239 to 254.
void expand(const Fx25Code& code, const std::uint8_t* block, FullBlock& full) {
  const std::size_t fullData = kFx25MaxBlockBytes - code.checkBytes;
  std::copy_n(block, code.dataBytes, full.begin());
  std::fill(full.begin() + code.dataBytes, full.begin() + static_cast<std::ptrdiff_t>(fullData), 0);
  std::copy_n(block + code.dataBytes, code.checkBytes, full.begin() + static_cast<std::ptrdiff_t>(fullData));
}

const Fx25Code* findTagPortable(std::uint64_t lastBits) {
  for (const Fx25Code& code : kFx25Codes) {
    if (std::popcount(lastBits ^ code.tag) <= kFx25TagTolerance) return &code;
  }
  return nullptr;
}

#if defined(__x86_64__) || defined(__i386__)
// All eleven compared, without a branch on any: the prefilter lets about one
// bit in nine of noise through, and an early exit on the first match would
// be a branch on the data at each. The tags are too far apart for two to
// match, so the first match is the one.
[[gnu::target("popcnt")]] const Fx25Code* findTagPopcnt(std::uint64_t lastBits) {
  unsigned found = 0;
#pragma GCC unroll 11
  for (std::size_t i = 0; i < kFx25Codes.size(); ++i) {
    const bool near = __builtin_popcountll(lastBits ^ kFx25Codes[i].tag) <= kFx25TagTolerance;
    found |= static_cast<unsigned>(near) << i;
  }
  return found == 0 ? nullptr : &kFx25Codes[static_cast<std::size_t>(std::countr_zero(found))];
}
#endif

}  // namespace

const Fx25Codecs& Fx25Codecs::instance() {
  static const Fx25Codecs codecs;
  return codecs;
}

Fx25Codecs::Fx25Codecs() : findTag_(findTagPortable) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("popcnt")) findTag_ = findTagPopcnt;
#endif
  // Piece p of the window, at its place, is the newest 13 bits
  // kFx25NewestPiece - start bits earlier, in their lowest bits; the values
  // within one bit of a tag's piece are it and its flips, whatever the bits
  // above a piece shorter than 13 hold.
  for (int p = 0; p < kFx25PieceCount; ++p) {
    const int start = kFx25PieceStarts[p];
    const int bits = (p + 1 < kFx25PieceCount ? kFx25PieceStarts[p + 1] : 64) - start;
    const std::uint32_t mask = (1U << bits) - 1;
    for (const Fx25Code& code : kFx25Codes) {
      const auto piece = static_cast<std::uint32_t>(code.tag >> start) & mask;
      for (int flip = -1; flip < bits; ++flip) {
        const std::uint32_t near = flip < 0 ? piece : piece ^ 1U << flip;
        for (std::uint32_t above = 0; above < 1U << (kFx25PieceBits - bits); ++above) {
          std::uint8_t& hits = pieceHits_[near | above << bits];
          hits = static_cast<std::uint8_t>(hits | 1U << p);
        }
      }
    }
  }
  for (std::uint32_t pieces = 0; pieces < pieceSteps_.size(); ++pieces) {
    for (int p = 0; p < kFx25PieceCount; ++p) {
      if ((pieces >> p & 1U) != 0) pieceSteps_[pieces] |= std::uint64_t{1} << (kFx25NewestPiece - kFx25PieceStarts[p]);
    }
  }
  static_assert(kFx25NewestPiece < 63, "a step shifted by one stays in the word");
  for (std::uint32_t pair = 0; pair < pairSteps_.size(); ++pair) {
    const std::uint32_t mask = (1U << kFx25PieceCount) - 1;
    pairSteps_[pair] = pieceSteps_[pair & mask] | pieceSteps_[pair >> kFx25PieceCount & mask] << 1;
  }
  constexpr int kCheckBytes[] = {16, 32, 64};
  for (std::size_t i = 0; i < codecs_.size(); ++i) {
    codecs_[i] = init_rs_char(kSymbolBits, kFieldPolynomial, kFirstRoot, kPrimitiveElement, kCheckBytes[i], 0);
    // Only out of memory at start-up gets here.
    if (codecs_[i] == nullptr) std::abort();
  }
}

int Fx25Codecs::decode(const Fx25Code& code, std::uint8_t* block) const {
  FullBlock full;
  expand(code, block, full);
  const int corrected = decode_rs_char(codecs_[codecIndex(code)], full.data(), nullptr, 0);
  if (corrected < 0) return -1;
  // A "correction" of the zeros that were never sent is a miscorrection.
  const std::size_t fullData = kFx25MaxBlockBytes - code.checkBytes;
  for (std::size_t i = code.dataBytes; i < fullData; ++i) {
    if (full[i] != 0) return -1;
  }
  // The caller's block is written only from here on, so both failures above leave it untouched.
  std::copy_n(full.begin(), code.dataBytes, block);
  std::copy_n(full.begin() + static_cast<std::ptrdiff_t>(fullData), code.checkBytes, block + code.dataBytes);
  return corrected;
}

void Fx25Codecs::encode(const Fx25Code& code, std::uint8_t* block) const {
  FullBlock full;
  expand(code, block, full);
  const std::size_t fullData = kFx25MaxBlockBytes - code.checkBytes;
  // The old check bytes that expand copied are overwritten here, so their values do not matter.
  encode_rs_char(codecs_[codecIndex(code)], full.data(), full.data() + fullData);
  std::copy_n(full.begin() + static_cast<std::ptrdiff_t>(fullData), code.checkBytes, block + code.dataBytes);
}

bool holdsGoodFrame(std::span<const std::uint8_t> data) {
  // The plain receiver's own stages, fed the data bits as line levels.
  struct Verdict {
    bool good = false;
    void flag() {}
    void frameReceived(Frame& frame) { good = good || frame.fcsOk; }
    void frameDropped(Frame&) {}
  } verdict;
  // The checker's repair stays at its default, off, so only a frame whose own FCS matches can
  // pass.
  FrameAssembler assembler;
  FrameChecker<Verdict> checker(assembler.buffer(), verdict);
  NrziFlagDetector<FrameAssembler, FrameChecker<Verdict>> detector(assembler, checker);
  detector.reset();
  std::uint8_t level = 0;
  for (std::size_t i = 0; i < data.size() * 8 && !verdict.good; ++i) {
    // A 0 bit toggles the level and a 1 keeps it, which the detector undoes: from level 0, the
    // flag bits 01111110 become the levels 11111110.
    if (((data[i >> 3] >> (i & 7U)) & 1U) == 0) level = static_cast<std::uint8_t>(level ^ 1U);
    detector.feedLevel(level);
  }
  return verdict.good;
}

}  // namespace quorvel
