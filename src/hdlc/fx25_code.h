#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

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
  std::uint8_t checkBytes;   // corrects up to checkBytes / 2 wrong bytes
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

// The Reed-Solomon codecs, one per strength, made once per process (the
// only allocation, before any block is decoded) and shared by every chain:
// decoding reads them only.
class Fx25Codecs {
 public:
  static const Fx25Codecs& instance();

  // The code whose tag lies within the tolerance of the last 64 bits (the
  // oldest in bit 0), or nothing. Asked at every bit, and nearly always
  // nothing, so a sieve comes first: the 64 bits in six pieces of 11 (the
  // last of 9), each looked up in a table of the tags whose same piece lies
  // within one bit of it. Eight wrong bits leave at least two pieces within
  // one bit (five pieces with two or more would be ten), so only a tag found
  // in two pieces can be within the tolerance; random bits pass the sieve
  // about once in 100, and then the eleven XOR-and-popcounts decide, with the
  // processor's popcount instruction where it has one.
  const Fx25Code* findTag(std::uint64_t lastBits) const {
    unsigned once = 0;
    unsigned twice = 0;
#pragma GCC unroll 6
    for (std::size_t piece = 0; piece < kTagPieces; ++piece) {
      const unsigned near = nearTags_[piece][(lastBits >> (piece * kTagPieceBits)) & kTagPieceMask];
      twice |= once & near;
      once |= near;
    }
    if (twice == 0) [[likely]] return nullptr;
    return findTag_(lastBits);
  }

  // Corrects a received block of code.blockBytes bytes in place; returns the
  // number of bytes corrected, or -1 when the block has more errors than the
  // code can correct (it is then left as it came). No allocation: a full
  // block's copy on the stack.
  int decode(const Fx25Code& code, std::uint8_t* block) const;
  // Fills the check bytes of a block whose data part is set.
  void encode(const Fx25Code& code, std::uint8_t* block) const;

 private:
  static constexpr std::size_t kTagPieces = 6;
  static constexpr unsigned kTagPieceBits = 11;
  static constexpr std::uint64_t kTagPieceMask = (1U << kTagPieceBits) - 1;
  static_assert(2 * (kTagPieces - 1) > kFx25TagTolerance, "the sieve would miss a tag within the tolerance");

  Fx25Codecs();
  std::array<void*, 3> codecs_{};  // 16, 32 and 64 check bytes
  const Fx25Code* (*findTag_)(std::uint64_t) = nullptr;
  // For each piece and value: one bit per code, in table order, whose tag's
  // piece is within one bit of the value.
  std::array<std::array<std::uint16_t, 1U << kTagPieceBits>, kTagPieces> nearTags_{};
};

// True when the data part of a block holds, between two flags, a frame of
// at least kMinFrameBytes whole bytes whose FCS matches: what a block must
// carry for its correction to be trusted.
bool holdsGoodFrame(std::span<const std::uint8_t> data);
