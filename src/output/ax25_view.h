#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/ax25_address.h"

namespace quorvel {

// What the text outputs read from a frame's content (the bytes without the
// FCS): the address field, the control byte and PID, the information field.
// A view: the bytes must outlive it. Control bytes are read as modulo 8,
// which a frame alone cannot tell from modulo 128.
class Ax25View {
 public:
  explicit Ax25View(std::span<const std::uint8_t> content);

  // The address field ends at the first byte with bit 0 set; it is whole
  // when it holds two or more whole 7-byte addresses. Nothing else is read
  // from a frame whose field is not whole.
  bool addressesWhole() const { return whole_; }
  // Destination, source, then the digipeaters in order.
  std::size_t addressCount() const { return whole_ ? field_.count() : 0; }
  Ax25Address address(std::size_t index) const { return field_.address(index); }

  bool hasControl() const { return whole_ && fieldLength_ < content_.size(); }
  std::uint8_t control() const { return content_[fieldLength_]; }
  // 'I', 'S' or 'U' by the control byte's low bits.
  char frameClass() const;
  // I, RR, RNR, REJ, SREJ, UI, SABM, SABME, DISC, DM, UA, FRMR, XID, TEST,
  // or U for another U frame.
  std::string_view frameType() const;
  // I and UI frames carry a PID after the control byte.
  bool hasPid() const;
  std::uint8_t pid() const { return content_[fieldLength_ + 1]; }
  // What follows the control byte and the PID; every content byte when the
  // address field is not whole.
  std::span<const std::uint8_t> info() const;
  // A UI frame (control 0x03) with PID F0 (no layer 3): what APRS sends.
  bool isAprs() const;

 private:
  std::span<const std::uint8_t> content_;
  Ax25AddressField field_;
  std::size_t fieldLength_ = 0;
  bool whole_ = false;
};

}  // namespace quorvel
