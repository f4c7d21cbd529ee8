#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/ax25_address.h"
#include "hdlc/decision_margins.h"
#include "hdlc/fcs.h"

namespace quorvel {

// Repair of a frame whose FCS fails, by flipping one bit, or (maxBits 2)
// also two adjacent bits: what one wrong line level does to NRZI-decoded
// bits. The FCS register is linear in the bits, so a flip at bit p (counted
// in the order sent, FCS included) changes the register over the whole
// frame by a fixed pattern that depends only on how many bits follow p;
// walking from the last bit to the first gives every pattern in one step
// each, and the flip whose pattern equals the register's error is the only
// candidate (CRC-16 of AX.25 tells every single and every adjacent pair of
// flips apart within 32767 bits). So a frame of n bytes costs O(n), never a
// recomputation per flip.
//
// A repair makes an FCS match for almost any noise, so a repaired frame is
// kept only when its address field is well formed.

// Two to ten addresses of seven bytes: six callsign characters, A-Z, 0-9 or
// trailing spaces, shifted left by one, then the SSID byte, whose bit 0 is
// set on the last address only; then at least a control byte. content: the
// frame without its FCS.
inline bool addressFieldWellFormed(std::span<const std::uint8_t> content) {
  const Ax25AddressField field(content);
  if (!field.whole() || field.count() > Ax25AddressField::kMaxAddresses || field.length() >= content.size()) {
    return false;
  }
  for (std::size_t a = 0; a < field.count(); ++a) {
    const Ax25Address address = field.address(a);
    if (address.length == 0) return false;
    // Blanks only after the callsign (length counts up to its last
    // character that is not one).
    for (std::size_t k = 0; k < address.length; ++k) {
      const char c = address.chars[k];
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
  }
  return true;
}

// Tries the flips on bytes (FCS included, the last two, low byte first);
// returns the number of bits flipped, with bytes repaired, or 0 with bytes
// as they were. plausible(bit, count): whether a flip of count bits from
// bit (in the order sent) is believable, asked with the bytes as received.
template <typename Plausible>
inline std::uint8_t repairFrameBits(std::span<std::uint8_t> bytes, int maxBits, Plausible plausible) {
  // Over a frame with a matching FCS, the register (not complemented) ends
  // at this constant.
  constexpr std::uint16_t kGoodResidue = 0xF0B8;
  constexpr std::uint16_t kPolynomial = 0x8408;
  if (maxBits < 1 || bytes.size() < 3) return 0;
  std::uint16_t reg = kFcsPreset;
  for (std::uint8_t b : bytes) reg = fcsUpdate(reg, b);
  const auto error = static_cast<std::uint16_t>(reg ^ kGoodResidue);
  if (error == 0) return 0;

  const auto flip = [&](std::size_t bit) {
    bytes[bit >> 3] = static_cast<std::uint8_t>(bytes[bit >> 3] ^ (1U << (bit & 7U)));
  };
  const auto accept = [&](std::size_t bit, std::size_t count) {
    if (!plausible(bit, count)) return false;
    for (std::size_t k = 0; k < count; ++k) flip(bit + k);
    if (addressFieldWellFormed(bytes.first(bytes.size() - 2))) return true;
    for (std::size_t k = 0; k < count; ++k) flip(bit + k);
    return false;
  };
  // pattern: what a flip of bit p does; next: the same for bit p + 1.
  std::uint16_t pattern = kPolynomial;
  std::uint16_t next = 0;
  for (std::size_t p = bytes.size() * 8; p-- > 0;) {
    if (pattern == error) return accept(p, 1) ? 1 : 0;
    if (maxBits >= 2 && next != 0 && static_cast<std::uint16_t>(pattern ^ next) == error) {
      return accept(p, 2) ? 2 : 0;
    }
    next = pattern;
    pattern = static_cast<std::uint16_t>((pattern & 1U) != 0 ? (pattern >> 1) ^ kPolynomial : pattern >> 1);
  }
  return 0;
}

// The same with every flip believable: the address field alone decides.
inline std::uint8_t repairFrameBits(std::span<std::uint8_t> bytes, int maxBits) {
  return repairFrameBits(bytes, maxBits, [](std::size_t, std::size_t) { return true; });
}

// Whether a flip lies on one of the frame's weakest line decisions. One
// wrong line level flips two decoded bits, the bit it carries and the next
// (one of them may be a stuffed zero, which then leaves the frame); so a
// true repair's bits sit on a decision the demodulator was unsure of, and
// nearly always on one of the few least sure of the frame. A flip that the
// FCS matches by chance (a frame with damage in several places) sits on
// any decision at all. margin(j): the margin of the decision that carried
// stuffed bit j, 0 the first of the frame (bit 0 of its first byte) to
// stuffedBits - 1 its last (the FCS's last), DecisionMargins::kUnknown
// where none is known. bytes: as received.
template <typename Margin>
inline bool flipOnWeakDecision(std::span<const std::uint8_t> bytes, std::size_t bit, std::size_t count, Margin margin) {
  // Where each bit went on the line: after five ones the sender stuffed a
  // zero.
  const std::size_t bits = bytes.size() * 8;
  std::size_t firstAt = 0;
  std::size_t lastAt = 0;
  std::size_t stuffed = 0;
  unsigned ones = 0;
  for (std::size_t i = 0; i < bits; ++i) {
    if (i == bit) firstAt = i + stuffed;
    if (i == bit + count - 1) lastAt = i + stuffed;
    if (((bytes[i >> 3] >> (i & 7U)) & 1U) != 0) {
      if (++ones == 5) {
        ++stuffed;
        ones = 0;
      }
    } else {
      ones = 0;
    }
  }
  const std::size_t line = bits + stuffed;
  // The decisions that could have made the flip: a pair, the one between
  // (or those, across a stuffed zero); a single bit, its own or the one
  // before (the other bit of the pair was a stuffed zero).
  std::size_t from = count == 1 ? (firstAt > 0 ? firstAt - 1 : 0) : firstAt;
  std::size_t to = count == 1 ? firstAt : lastAt - 1;
  unsigned weakestThere = DecisionMargins::kUnknown;
  for (std::size_t j = from; j <= to && j < line; ++j) weakestThere = std::min<unsigned>(weakestThere, margin(j));
  if (weakestThere >= DecisionMargins::kUnknown) return false;
  // Among the frame's kWeakest least sure decisions (ties count with it),
  // and the damage confined: at most kMostNear others within twice its
  // margin, as a frame with one wrong level has, and not one with several
  // that a flip happens to match.
  constexpr unsigned kWeakest = 3;
  constexpr unsigned kMostNear = 6;
  const unsigned near = 2 * weakestThere + 2;
  unsigned weaker = 0;
  unsigned nearby = 0;
  for (std::size_t j = 0; j < line; ++j) {
    if (j >= from && j <= to) continue;
    const unsigned m = margin(j);
    if (m < weakestThere && ++weaker >= kWeakest) return false;
    if (m < near && ++nearby > kMostNear) return false;
  }
  return true;
}

// The same for a line that was scrambled before it was sent (9600 baud):
// one wrong line level comes out of the descrambler as three wrong levels
// (it and the ones 12 and 17 on), and NRZI turns each into two adjacent
// wrong bits, so the flips are six bits at offsets 0, 1, 12, 13, 17 and 18
// (two adjacent wrong levels, maxBits 2: 0, 2, 12, 14, 17 and 19), all in
// the frame and with no stuffed bit between them. The register's pattern of
// such a set is the sum of its bits' patterns; walking from the last bit
// to the first keeps the last 20 of them. Returns the bits flipped (6), or
// 0 with bytes as they were.
inline std::uint8_t repairScrambledFrameBits(std::span<std::uint8_t> bytes, int maxBits) {
  constexpr std::uint16_t kGoodResidue = 0xF0B8;
  constexpr std::uint16_t kPolynomial = 0x8408;
  constexpr std::size_t kOne[] = {0, 1, 12, 13, 17, 18};
  constexpr std::size_t kTwo[] = {0, 2, 12, 14, 17, 19};
  constexpr std::size_t kSpan = 20;
  if (maxBits < 1 || bytes.size() < 3) return 0;
  std::uint16_t reg = kFcsPreset;
  for (std::uint8_t b : bytes) reg = fcsUpdate(reg, b);
  const auto error = static_cast<std::uint16_t>(reg ^ kGoodResidue);
  if (error == 0) return 0;
  const auto flipAll = [&](std::size_t bit, std::span<const std::size_t> offsets) {
    for (std::size_t offset : offsets) {
      const std::size_t at = bit + offset;
      bytes[at >> 3] = static_cast<std::uint8_t>(bytes[at >> 3] ^ (1U << (at & 7U)));
    }
  };
  const auto accept = [&](std::size_t bit, std::span<const std::size_t> offsets) {
    flipAll(bit, offsets);
    if (addressFieldWellFormed(bytes.first(bytes.size() - 2))) return true;
    flipAll(bit, offsets);
    return false;
  };
  // patterns[(p + k) % kSpan]: what a flip of bit p + k does, k < kSpan.
  std::uint16_t patterns[kSpan] = {};
  std::uint16_t pattern = kPolynomial;
  const std::size_t bits = bytes.size() * 8;
  for (std::size_t p = bits; p-- > 0;) {
    patterns[p % kSpan] = pattern;
    pattern = static_cast<std::uint16_t>((pattern & 1U) != 0 ? (pattern >> 1) ^ kPolynomial : pattern >> 1);
    const auto sum = [&](std::span<const std::size_t> offsets) {
      std::uint16_t total = 0;
      for (std::size_t offset : offsets) total = static_cast<std::uint16_t>(total ^ patterns[(p + offset) % kSpan]);
      return total;
    };
    if (p + kOne[5] < bits && sum(kOne) == error) return accept(p, kOne) ? 6 : 0;
    if (maxBits >= 2 && p + kTwo[5] < bits && sum(kTwo) == error) return accept(p, kTwo) ? 6 : 0;
  }
  return 0;
}

}  // namespace quorvel
