#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvel {

// One 7-byte address of an AX.25 address field, decoded.
struct Ax25Address {
  static constexpr std::size_t kBytes = 7;

  // The six characters as sent (each byte shifted right by one), padding
  // blanks included; length counts them up to the last one that is not a
  // blank.
  char chars[6] = {};
  std::uint8_t length = 0;
  std::uint8_t ssid = 0;  // 0..15
  // Bit 7 of the SSID byte: the command/response bit of the destination and
  // the source, the has-been-repeated bit of a digipeater.
  bool bit7 = false;

  std::string_view callsign() const { return {chars, length}; }

  // bytes: the address's seven bytes.
  static Ax25Address read(std::span<const std::uint8_t, kBytes> bytes) {
    Ax25Address a;
    for (std::size_t k = 0; k < 6; ++k) {
      a.chars[k] = static_cast<char>(bytes[k] >> 1);
      if (a.chars[k] != ' ') a.length = static_cast<std::uint8_t>(k + 1);
    }
    a.ssid = static_cast<std::uint8_t>((bytes[6] >> 1) & 15U);
    a.bit7 = (bytes[6] & 0x80U) != 0;
    return a;
  }
};

// The address field at the start of a frame, found as every reader of it
// finds it: it ends with the first byte that has bit 0 set. A view: the
// bytes must outlive it.
class Ax25AddressField {
 public:
  // Destination, source and at most eight digipeaters.
  static constexpr std::size_t kMaxAddresses = 10;

  // bytes: where the field is looked for (the frame without its FCS, or
  // less where a reader looks only so far).
  explicit Ax25AddressField(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
    while (length_ < bytes.size() && (bytes[length_] & 1U) == 0) ++length_;
    ended_ = length_ < bytes.size();
    if (ended_) ++length_;
  }

  // A byte with bit 0 set was found; length() runs through it. Without one
  // the field runs over every byte looked at.
  bool ended() const { return ended_; }
  std::size_t length() const { return length_; }
  // Ended, and two or more whole 7-byte addresses.
  bool whole() const { return ended_ && length_ % Ax25Address::kBytes == 0 && length_ >= 2 * Ax25Address::kBytes; }
  // The whole 7-byte addresses in the field.
  std::size_t count() const { return length_ / Ax25Address::kBytes; }
  // index < count(): 0 the destination, 1 the source, then the digipeaters.
  Ax25Address address(std::size_t index) const {
    return Ax25Address::read(bytes_.subspan(index * Ax25Address::kBytes).first<Ax25Address::kBytes>());
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t length_ = 0;
  bool ended_ = false;
};

}  // namespace quorvel
