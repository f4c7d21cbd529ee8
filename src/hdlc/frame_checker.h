#pragma once

#include <cstdint>
#include <span>

#include "core/frame.h"
#include "core/run_counters.h"
#include "core/stage_contracts.h"
#include "hdlc/fcs.h"
#include "hdlc/frame_buffer.h"
#include "hdlc/frame_repair.h"

namespace quorvel {

// The smallest buffer that counts as a frame: two addresses, control, FCS.
inline constexpr std::uint16_t kMinFrameBytes = 17;

// Decides at every flag what becomes of the buffer collected since the
// previous one: short, misaligned or void buffers are dropped without a word;
// a frame whose FCS matches is counted good and handed on; a mismatch is
// counted and, with logBadFrames set, handed on marked as failed, unless a
// repair of fixBits bits (0: none) makes it good. What the
// frame becomes (text, bytes) is the sink's business.
//
// Sink: flag() at every flag, before the frame it may close;
// frameReceived(Frame&), the frame's bytes the buffer's, valid for that
// call; frameDropped(Frame&), for a buffer counted in total only. Time,
// chain and channel are the sink's to stamp.
template <CheckedFrameSink Sink>
class FrameChecker {
 public:
  FrameChecker(FrameBuffer& buffer, Sink& sink) : buffer_(buffer), sink_(sink) {}

  void setLogBadFrames(std::uint8_t logBadFrames) { logBadFrames_ = logBadFrames; }
  std::uint8_t logBadFrames() const { return logBadFrames_; }
  // 0: no repair; 1: single bit flips; 2: also adjacent pairs.
  void setFixBits(std::uint8_t fixBits) { fixBits_ = fixBits; }
  // The line decisions' margins: a repair is kept only on one of the
  // frame's weakest (flipOnWeakDecision). nullptr: on the address field
  // alone.
  void setMargins(const DecisionMargins* margins) { margins_ = margins; }
  // The line was scrambled (9600 baud): a repair flips what one or two
  // wrong line levels spoil (repairScrambledFrameBits).
  void setScrambled(bool scrambled) { scrambled_ = scrambled; }

  RunCounters& counters() { return counters_; }
  const RunCounters& counters() const { return counters_; }

  // Called at each flag, after the bit before it reached the assembler and
  // before the assembler is reset.
  void endOfFrame() {
    sink_.flag();
    // Counted before any other test: a long buffer counts in total also when
    // it was voided or is voided by the alignment test below.
    if (buffer_.length < kMinFrameBytes) {
      buffer_.aborted = 1;
    } else {
      ++counters_.total;
    }
    if ((buffer_.bitCount & 7U) != 0) buffer_.aborted = 1;
    Frame frame;
    frame.bytes = std::span<const std::uint8_t>(buffer_.data.data(), buffer_.length);
    if (buffer_.aborted != 0) {
      if (buffer_.length >= kMinFrameBytes) sink_.frameDropped(frame);
      return;
    }

    frame.fcsOk = receivedFcs() == computeFcs();
    if (!frame.fcsOk && fixBits_ > 0) {
      // On the closed frame, once: linear in its length.
      const std::span<std::uint8_t> bytes(buffer_.data.data(), buffer_.length);
      if (scrambled_) {
        frame.repairedBits = repairScrambledFrameBits(bytes, fixBits_);
      } else if (margins_ != nullptr) {
        // The frame's last stuffed bit came eight decisions before the
        // newest, the closing flag's last; bit j of line bits in all, the
        // line - 1 - j before that.
        const auto plausible = [&](std::size_t bit, std::size_t count) {
          return flipOnWeakDecision(bytes, bit, count,
                                    [&](std::size_t j) { return margins_->back(8 + lineBits(bytes) - 1 - j); });
        };
        frame.repairedBits = repairFrameBits(bytes, fixBits_, plausible);
      } else {
        frame.repairedBits = repairFrameBits(bytes, fixBits_);
      }
      frame.fcsOk = frame.repairedBits > 0;
      if (frame.fcsOk) ++counters_.repaired;
    }
    if (frame.fcsOk) {
      ++counters_.good;
    } else {
      ++counters_.crcErrors;
      if (logBadFrames_ == 0) return;
    }
    sink_.frameReceived(frame);
  }

  // The buffer is a frame endOfFrame() would count good without repair.
  bool holdsGoodFrame() const {
    return buffer_.length >= kMinFrameBytes && (buffer_.bitCount & 7U) == 0 && buffer_.aborted == 0 &&
           receivedFcs() == computeFcs();
  }

  // Over all bytes but the last two, which carry the received FCS.
  std::uint16_t computeFcs() const {
    const std::uint16_t count = buffer_.length < 2 ? 0 : static_cast<std::uint16_t>(buffer_.length - 2);
    return fcsOf(buffer_.data.data(), count);
  }

  // The last two bytes, low byte first.
  std::uint16_t receivedFcs() const {
    if (buffer_.length < 2) return 0;
    return static_cast<std::uint16_t>(buffer_.data[buffer_.length - 1] * 256U + buffer_.data[buffer_.length - 2]);
  }

 private:
  FrameBuffer& buffer_;
  Sink& sink_;
  RunCounters counters_;
  std::uint8_t logBadFrames_ = 0;
  std::uint8_t fixBits_ = 0;
  const DecisionMargins* margins_ = nullptr;

  // The bits the frame took on the line, its stuffed zeros among them.
  static std::size_t lineBits(std::span<const std::uint8_t> bytes) {
    std::size_t stuffed = 0;
    unsigned ones = 0;
    for (std::size_t i = 0; i < bytes.size() * 8; ++i) {
      if (((bytes[i >> 3] >> (i & 7U)) & 1U) != 0) {
        if (++ones == 5) {
          ++stuffed;
          ones = 0;
        }
      } else {
        ones = 0;
      }
    }
    return bytes.size() * 8 + stuffed;
  }
  bool scrambled_ = false;
};

}  // namespace quorvel
