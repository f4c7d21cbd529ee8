#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvel {

// FX.25: an AX.25 frame sent inside a Reed-Solomon code block. On the line,
// NRZI-coded like everything else: a 64-bit correlation tag (least
// significant bit first) naming the code, then the block: the data part,
// which holds the complete bit-stuffed HDLC frame with its opening and
// closing flags, filled up with flag patterns, and then the check bytes.
// Every byte goes least significant bit first, and nothing in the block is
// stuffed. A plain AX.25 receiver still finds the frame between its flags.
//
// The codes are RS(255, 255 - checkBytes) over GF(2^8), field polynomial
// 0x11D, first consecutive root 1, primitive element 1; the shorter blocks
// are the same codes shortened, as the senders in use make them: the data
// part is followed by zero bytes up to the full code's data length, which
// are not sent, and then by the check bytes.
struct Fx25Code {
  std::uint8_t tagNumber;
  std::uint64_t tag;
  std::uint16_t blockBytes;  // data + check, as sent
  std::uint16_t dataBytes;
  std::uint8_t checkBytes;  // corrects up to checkBytes / 2 wrong bytes
};

inline constexpr std::array<Fx25Code, 11> kFx25Codes{{
    {0x01, 0xB74DB7DF8A532F3EULL, 255, 239, 16},
    {0x02, 0x26FF60A600CC8FDEULL, 144, 128, 16},
    {0x03, 0xC7DC0508F3D9B09EULL, 80, 64, 16},
    {0x04, 0x8F056EB4369660EEULL, 48, 32, 16},
    {0x05, 0x6E260B1AC5835FAEULL, 255, 223, 32},
    {0x06, 0xFF94DC634F1CFF4EULL, 160, 128, 32},
    {0x07, 0x1EB7B9CDBC09C00EULL, 96, 64, 32},
    {0x08, 0xDBF869BD2DBB1776ULL, 64, 32, 32},
    {0x09, 0x3ADB0C13DEAE2836ULL, 255, 191, 64},
    {0x0A, 0xAB69DB6A543188D6ULL, 192, 128, 64},
    {0x0B, 0x4A4ABEC4A724B796ULL, 128, 64, 64},
}};

inline constexpr std::size_t kFx25MaxBlockBytes = 255;
inline constexpr std::size_t kFx25MaxDataBytes = 239;

// The tags are at least 32 bits apart from each other and at least 22 from
// flags, idle ones and zeros in any phase, so a tag with up to 8 wrong bits
// is still told apart from all of them (noise matches one within 8 bits
// about once in 3e8 bits).
inline constexpr int kFx25TagTolerance = 8;

// The tag search's prefilter: the 64 bits of a window in five pieces, four
// of 13 bits and the oldest of 12; a window within the tolerance of a tag
// has at most one wrong bit in at least one piece (two in each would be
// ten). Each piece passes through the newest 13 bits of the window on its
// way to its place (the 12-bit one in their lower 12), so the newest 13
// bits, looked up once per bit, tell at which of the coming bits a tag may
// lie within the tolerance; only there are the tags compared in full.
inline constexpr int kFx25PieceCount = 5;
inline constexpr int kFx25PieceBits = 13;
inline constexpr int kFx25NewestPiece = 64 - kFx25PieceBits;  // where the newest 13 bits start
inline constexpr std::array<int, kFx25PieceCount> kFx25PieceStarts{0, 12, 25, 38, 51};
static_assert(kFx25PieceCount * 2 > kFx25TagTolerance, "some piece must hold at most one wrong bit");

// The Reed-Solomon codecs, one per strength, made once per process (the
// only allocation, before any block is decoded) and shared by every chain:
// decoding reads them only.
class Fx25Codecs {
 public:
  static const Fx25Codecs& instance();

  // The code whose tag lies within the tolerance of the last 64 bits (the
  // oldest in bit 0), or nothing: eleven XOR-and-popcounts, with the
  // processor's popcount instruction where it has one (without it, the
  // search costs more than the rest of the bit's work).
  const Fx25Code* findTag(std::uint64_t lastBits) const { return findTag_(lastBits); }
  // The bits ahead, as a mask (bit i: i bits from now, 0 this one), at
  // which a tag may lie within the tolerance as far as the newest 13 bits
  // of the window tell (see kFx25PieceStarts): two table lookups.
  std::uint64_t tagCandidates(std::uint64_t lastBits) const {
    return pieceSteps_[pieceHits_[(lastBits >> kFx25NewestPiece) & ((1U << kFx25PieceBits) - 1)]];
  }

  // The same for two bits in turn, from the newest 14 bits of the window
  // after the second, the newest in bit 13: the first's steps and the
  // second's one step later (the steps ahead of the first), in three
  // lookups.
  std::uint64_t tagCandidatePair(std::uint32_t newest14) const {
    const unsigned first = pieceHits_[newest14 & ((1U << kFx25PieceBits) - 1)];
    const unsigned second = pieceHits_[newest14 >> 1];
    return pairSteps_[first | second << kFx25PieceCount];
  }

  // Corrects a received block of code.blockBytes bytes in place; returns the
  // number of bytes corrected, or -1 when the block has more errors than the
  // code can correct (it is then left as it came). No allocation: a full
  // block's copy on the stack.
  int decode(const Fx25Code& code, std::uint8_t* block) const;
  // Fills the check bytes of a block whose data part is set.
  void encode(const Fx25Code& code, std::uint8_t* block) const;

 private:
  Fx25Codecs();
  std::array<void*, 3> codecs_{};  // 16, 32 and 64 check bytes
  const Fx25Code* (*findTag_)(std::uint64_t) = nullptr;
  // Per value of the newest 13 bits: bit p set when piece p of some tag is
  // within one bit of it.
  std::array<std::uint8_t, 1U << kFx25PieceBits> pieceHits_{};
  // Per set of pieces: the steps ahead at which their tags would lie.
  std::array<std::uint64_t, 1U << kFx25PieceCount> pieceSteps_{};
  // Per two sets of pieces, the first's steps and the second's a step later.
  std::array<std::uint64_t, 1U << (2 * kFx25PieceCount)> pairSteps_{};
};

// x with its bits in the opposite order.
inline std::uint64_t reversedBits(std::uint64_t x) {
  x = __builtin_bswap64(x);
  x = ((x >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((x & 0x0F0F0F0F0F0F0F0FULL) << 4);
  x = ((x >> 2) & 0x3333333333333333ULL) | ((x & 0x3333333333333333ULL) << 2);
  return ((x >> 1) & 0x5555555555555555ULL) | ((x & 0x5555555555555555ULL) << 1);
}

// The last 64 bits of the line (the oldest in bit 0) and the search for a
// tag in them, with the result of Fx25Codecs::findTag at every bit but the
// full compare only at the bits the prefilter leaves (about one in nine in
// noise): a shift, two lookups and a test per bit otherwise.
class Fx25TagWindow {
 public:
  explicit Fx25TagWindow(const Fx25Codecs& codecs) : codecs_(codecs) {}

  // The window emptied (all zeros). Its old bits never passed through the
  // newest 13, so every window until they are all gone is compared in full.
  void clear() {
    bits_ = 0;
    candidates_ = ~std::uint64_t{0};
  }

  // bit (0 or 1) is the newest; the code whose tag the window now holds, or
  // nothing.
  const Fx25Code* push(std::uint64_t bit) {
    bits_ = (bits_ >> 1) | (bit << 63);
    candidates_ |= codecs_.tagCandidates(bits_);
    const bool compare = (candidates_ & 1U) != 0;
    candidates_ >>= 1;
    return compare ? codecs_.findTag(bits_) : nullptr;
  }

  // The bits a bulk step pushes at most: they and the newest 12 before
  // them fit one 64-bit word.
  static constexpr std::size_t kRunMax = 52;

  // Pushes the count (at most kRunMax) lowest bits of bits, the oldest in
  // bit count - 1, up to the first whose push would find a tag, which is
  // left for push(); returns how many it pushed. The prefilter for all of
  // them first, without a branch; the full compare then only where it says.
  std::size_t pushRun(std::uint64_t bits, std::size_t count) {
    if (count == 0) return 0;
    // The bits in the order they come, the oldest in bit 0.
    const std::uint64_t inOrder = reversedBits(bits) >> (64 - count);
    // From bit k on, the newest 13 bits of the window after the push of
    // bit k of inOrder.
    std::uint64_t newest = (bits_ >> 52) | (inOrder << 12);
    std::uint64_t candidates = candidates_;
    std::uint64_t compare = 0;
    // Two steps at a time (no step reaches beyond bit 62, so the second's,
    // shifted by one, loses nothing); each step's verdict enters at the top
    // of compare, so that at the end bit k is step k's.
    std::size_t k = 0;
    for (; k + 2 <= count; k += 2, newest >>= 2) {
      candidates |= codecs_.tagCandidatePair(static_cast<std::uint32_t>(newest & 0x3FFFU));
      compare = (compare >> 2) | (candidates << 62);
      candidates >>= 2;
    }
    if (k < count) {
      candidates |= codecs_.tagCandidates(newest << kFx25NewestPiece);
      compare = (compare >> 1) | (candidates << 63);
      candidates >>= 1;
    }
    compare >>= 64 - count;
    while (compare != 0) {
      const auto at = static_cast<std::size_t>(std::countr_zero(compare));
      compare &= compare - 1;
      if (codecs_.findTag((bits_ >> (at + 1)) | (inOrder << (63 - at))) != nullptr) [[unlikely]] {
        // Only the bits before it: the candidates again as far as there.
        candidates = candidates_;
        newest = (bits_ >> 52) | (inOrder << 12);
        for (std::size_t j = 0; j < at; ++j, newest >>= 1)
          candidates = (candidates | codecs_.tagCandidates(newest << kFx25NewestPiece)) >> 1;
        candidates_ = candidates;
        if (at > 0) bits_ = (bits_ >> at) | (inOrder << (64 - at));
        return at;
      }
    }
    bits_ = (bits_ >> count) | (inOrder << (64 - count));
    candidates_ = candidates;
    return count;
  }

  std::uint64_t bits() const { return bits_; }

 private:
  const Fx25Codecs& codecs_;
  std::uint64_t bits_ = 0;
  std::uint64_t candidates_ = ~std::uint64_t{0};  // bit i: compare i bits from now
};

// True when the data part of a block holds, between two flags, a frame of
// at least kMinFrameBytes whole bytes whose FCS matches: what a block must
// carry for its correction to be trusted.
bool holdsGoodFrame(std::span<const std::uint8_t> data);

}  // namespace quorvel
