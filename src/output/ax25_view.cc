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
constexpr UType kUTypes[] = {{0x03, "UI"}, {0x2F, "SABM"}, {0x6F, "SABME"}, {0x43, "DISC"}, {0x0F, "DM"},
                             {0x63, "UA"}, {0x87, "FRMR"}, {0xAF, "XID"},   {0xE3, "TEST"}};
constexpr std::string_view kSTypes[] = {"RR", "RNR", "REJ", "SREJ"};

}  // namespace

Ax25View::Ax25View(std::span<const std::uint8_t> content) : content_(content), field_(content) {
  if (!field_.ended()) return;  // no last address: not whole
  fieldLength_ = field_.length();
  whole_ = field_.whole();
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
    // 0x73 loses its P/F bit here and matches 0x63, UA.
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
