#include "output/ax25_view.h"

namespace quorvel {

namespace {

constexpr std::uint8_t kPollFinal = 0x10;
constexpr std::uint8_t kUi = 0x03;
constexpr std::uint8_t kNoLayer3 = 0xF0;

struct UType {
  std::uint8_t control;  // with the P/F bit clear
  std::string_view name;
};
constexpr UType kUTypes[] = {{0x03, "UI"},   {0x2F, "SABM"}, {0x6F, "SABME"},
                             {0x43, "DISC"}, {0x0F, "DM"},   {0x63, "UA"},
                             {0x87, "FRMR"}, {0xAF, "XID"},  {0xE3, "TEST"}};
constexpr std::string_view kSTypes[] = {"RR", "RNR", "REJ", "SREJ"};

}  // namespace

Ax25View::Ax25View(std::span<const std::uint8_t> content) : content_(content) {
  std::size_t end = 0;
  while (end < content.size() && (content[end] & 1U) == 0) ++end;
  if (end == content.size()) return;  // no last address: not whole
  fieldLength_ = end + 1;
  whole_ = fieldLength_ % 7 == 0 && fieldLength_ >= 14;
}

Ax25Address Ax25View::address(std::size_t index) const {
  Ax25Address a;
  const std::uint8_t* bytes = content_.data() + 7 * index;
  for (std::size_t k = 0; k < 6; ++k) {
    a.chars[k] = static_cast<char>(bytes[k] >> 1);
    if (a.chars[k] != ' ') a.length = static_cast<std::uint8_t>(k + 1);
  }
  a.ssid = static_cast<std::uint8_t>((bytes[6] >> 1) & 15U);
  a.bit7 = (bytes[6] & 0x80U) != 0;
  return a;
}

char Ax25View::frameClass() const {
  const std::uint8_t c = control();
  if ((c & 1U) == 0) return 'I';
  return (c & 3U) == 1 ? 'S' : 'U';
}

std::string_view Ax25View::frameType() const {
  const std::uint8_t c = control();
  switch (frameClass()) {
    case 'I':
      return "I";
    case 'S':
      return kSTypes[(c >> 2) & 3U];
    default:
      break;
  }
  for (const UType& t : kUTypes) {
    if (t.control == (c & ~kPollFinal)) return t.name;
  }
  return "U";
}

bool Ax25View::hasPid() const {
  if (!hasControl() || fieldLength_ + 1 >= content_.size()) return false;
  return frameClass() == 'I' || (control() & ~kPollFinal) == kUi;
}

std::span<const std::uint8_t> Ax25View::info() const {
  if (!whole_) return content_;
  if (hasPid()) return content_.subspan(fieldLength_ + 2);
  if (hasControl()) return content_.subspan(fieldLength_ + 1);
  return content_.subspan(fieldLength_);
}

bool Ax25View::isAprs() const {
  // As APRS sends it: the P bit clear too.
  return hasPid() && control() == kUi && pid() == kNoLayer3;
}

}  // namespace quorvel
