#include "hdlc/fx25_code.h"

// libfec's header declares C functions without saying so.
extern "C" {
#include <fec.h>
}

#include <cstdlib>

#include "hdlc/frame_assembler.h"
#include "hdlc/frame_checker.h"
#include "hdlc/nrzi_flag_detector.h"

namespace {

constexpr int kSymbolBits = 8;
constexpr int kFieldPolynomial = 0x11D;
constexpr int kFirstRoot = 1;
constexpr int kPrimitiveElement = 1;

std::size_t indexOf(const Fx25Code& code) { return static_cast<std::size_t>(&code - kFx25Codes.data()); }

}  // namespace

const Fx25Codecs& Fx25Codecs::instance() {
  static const Fx25Codecs codecs;
  return codecs;
}

Fx25Codecs::Fx25Codecs() {
  for (std::size_t i = 0; i < kFx25Codes.size(); ++i) {
    const Fx25Code& code = kFx25Codes[i];
    // A shortened block is the full one with its leading zeros (the pad)
    // left out.
    codecs_[i] = init_rs_char(kSymbolBits, kFieldPolynomial, kFirstRoot, kPrimitiveElement,
                              code.checkBytes, static_cast<int>(kFx25MaxBlockBytes - code.blockBytes));
    // Only out of memory at start-up gets here.
    if (codecs_[i] == nullptr) std::abort();
  }
}

int Fx25Codecs::decode(const Fx25Code& code, std::uint8_t* block) const {
  return decode_rs_char(codecs_[indexOf(code)], block, nullptr, 0);
}

void Fx25Codecs::encode(const Fx25Code& code, std::uint8_t* block) const {
  encode_rs_char(codecs_[indexOf(code)], block, block + code.dataBytes);
}

bool holdsGoodFrame(std::span<const std::uint8_t> data) {
  // The plain receiver's own stages, fed the data bits as line levels.
  struct Verdict {
    bool good = false;
    void flag() {}
    void frameReceived(Frame& frame) { good = good || frame.fcsOk; }
    void frameDropped(Frame&) {}
  } verdict;
  FrameAssembler assembler;
  FrameChecker<Verdict> checker(assembler.buffer(), verdict);
  NrziFlagDetector<FrameAssembler, FrameChecker<Verdict>> detector(assembler, checker);
  detector.reset();
  std::uint8_t level = 0;
  for (std::size_t i = 0; i < data.size() * 8 && !verdict.good; ++i) {
    if (((data[i >> 3] >> (i & 7U)) & 1U) == 0) level = static_cast<std::uint8_t>(level ^ 1U);
    detector.feedLevel(level);
  }
  return verdict.good;
}
