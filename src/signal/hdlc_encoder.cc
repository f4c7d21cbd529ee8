#include "signal/hdlc_encoder.h"

#include "hdlc/fcs.h"
#include "hdlc/fx25_code.h"

namespace quorvel {

std::vector<std::uint8_t> frameBytesWithFaults(std::vector<std::uint8_t> bytes, const FrameFaults& faults) {
  // 0x55 is a filler that needs no stuffing.
  while (bytes.size() + 2 < faults.padToBytes) bytes.push_back(0x55);
  // The padding is in place by now, so the FCS covers it. The two FCS bytes count towards
  // padToBytes: 15 bytes padded to 20 get 3 fillers.
  const std::uint16_t fcs = fcsOf(bytes.data(), bytes.size());
  bytes.push_back(static_cast<std::uint8_t>((fcs & 0xFFU) ^ (faults.wrongFcs ? 0xFFU : 0U)));
  bytes.push_back(static_cast<std::uint8_t>(fcs >> 8));
  return bytes;
}

void HdlcBitWriter::flags(std::size_t count) {
  for (std::size_t n = 0; n < count; ++n) raw({0, 1, 1, 1, 1, 1, 1, 0});
}

// Each of these leans on the 0 sent just before it, so a flag or another 0 bit has to come first.
void HdlcBitWriter::sharedZeroFlags(std::size_t count) {
  for (std::size_t n = 0; n < count; ++n) raw({1, 1, 1, 1, 1, 1, 0});
}

// A 0 follows every five ones, so data cannot look like a flag: 0xFF is sent as 111110111. The run
// of ones carries over from byte to byte, and a run ending with the last byte gets its 0 too.
void HdlcBitWriter::stuffedBytes(const std::vector<std::uint8_t>& bytes) {
  unsigned ones = 0;
  for (std::uint8_t byte : bytes) {
    for (unsigned k = 0; k < 8; ++k) {
      const auto bit = static_cast<std::uint8_t>((byte >> k) & 1U);
      bits_.push_back(bit);
      ones = bit != 0 ? ones + 1 : 0;
      if (ones == 5) {
        bits_.push_back(0);
        ones = 0;
      }
    }
  }
}

// An abort is seven unstuffed ones, a run that stuffed data cannot contain. If abortAfterByte is
// not below the frame's size, the frame goes out whole. The extra bits follow unstuffed in both
// cases.
void HdlcBitWriter::frame(const std::vector<std::uint8_t>& bytes, const FrameFaults& faults) {
  if (faults.abort && faults.abortAfterByte < bytes.size()) {
    stuffedBytes({bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(faults.abortAfterByte)});
    raw({1, 1, 1, 1, 1, 1, 1});
  } else {
    stuffedBytes(bytes);
  }
  raw(faults.extraBits);
}

void HdlcBitWriter::raw(const Bits& bits) { bits_.insert(bits_.end(), bits.begin(), bits.end()); }

Bits fx25Bits(const std::vector<std::uint8_t>& frame, std::size_t checkBytes) {
  HdlcBitWriter hdlc;
  hdlc.flags(1);
  hdlc.stuffedBytes(frame);
  hdlc.flags(1);
  Bits data = hdlc.bits();
  const Fx25Code* best = nullptr;
  for (const Fx25Code& code : kFx25Codes) {
    if (code.checkBytes == checkBytes && std::size_t{code.dataBytes} * 8U >= data.size() &&
        (best == nullptr || code.dataBytes < best->dataBytes)) {
      best = &code;
    }
  }
  if (best == nullptr) return {};
  // Flag patterns to the end of the data part: a plain receiver sees flags.
  constexpr std::uint8_t kFlagBits[] = {0, 1, 1, 1, 1, 1, 1, 0};
  for (std::size_t k = 0; data.size() < std::size_t{best->dataBytes} * 8U; ++k) data.push_back(kFlagBits[k % 8]);
  std::vector<std::uint8_t> block(best->blockBytes, 0);
  for (std::size_t i = 0; i < data.size(); ++i) {
    block[i >> 3] = static_cast<std::uint8_t>(block[i >> 3] | (data[i] << (i & 7U)));
  }
  Fx25Codecs::instance().encode(*best, block.data());
  Bits bits;
  for (unsigned k = 0; k < 64; ++k) bits.push_back(static_cast<std::uint8_t>((best->tag >> k) & 1U));
  for (std::uint8_t byte : block) {
    for (unsigned k = 0; k < 8; ++k) bits.push_back(static_cast<std::uint8_t>((byte >> k) & 1U));
  }
  return bits;
}

void encodeHdlcFrame(HdlcBitWriter& writer, const std::vector<std::uint8_t>& frame, const HdlcLayout& layout,
                     bool first, bool last) {
  if (first) writer.flags(layout.preambleFlags);
  const Bits fx25 = layout.fx25CheckBytes > 0 ? fx25Bits(frame, layout.fx25CheckBytes) : Bits();
  if (fx25.empty()) {
    writer.frame(frame);
  } else {
    writer.raw(fx25);
  }
  // The last frame gets its closing flag even when trailingFlags is 0.
  writer.flags(last ? 1 + layout.trailingFlags : layout.flagsBetween);
}

Bits encodeHdlc(const std::vector<std::vector<std::uint8_t>>& frames, const HdlcLayout& layout) {
  HdlcBitWriter writer;
  if (frames.empty()) writer.flags(layout.preambleFlags);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    encodeHdlcFrame(writer, frames[k], layout, k == 0, k + 1 == frames.size());
  }
  return writer.bits();
}

// A 0 bit toggles the level and a 1 keeps it. startLevel is the level before the first bit: from
// 1, the bits 0 1 1 0 give 0 0 0 1.
std::vector<std::uint8_t> nrziLevels(const Bits& bits, std::uint8_t startLevel) {
  std::vector<std::uint8_t> levels;
  levels.reserve(bits.size());
  std::uint8_t level = startLevel != 0 ? 1 : 0;
  for (std::uint8_t bit : bits) {
    if (bit == 0) level = static_cast<std::uint8_t>(level ^ 1U);
    levels.push_back(level);
  }
  return levels;
}

}  // namespace quorvel
