#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

namespace quorvel {

// A frame as it leaves the HDLC receiver. The bytes are those between two
// flags, unstuffed, FCS included (the last two, low byte first), so that each
// output keeps or strips it; they stay valid only for the call that hands
// the frame on, and an output that keeps a frame copies them.
struct Frame {
  std::span<const std::uint8_t> bytes;
  bool fcsOk = false;
  // Absolute tick time at which the receiver found the closing flag (the
  // end of the interval that completed it).
  std::int64_t ticks = 0;
  // The receive chain that heard it, from 0; and the input channel, from 1
  // as users count them.
  std::uint8_t chain = 0;
  std::uint8_t channel = 1;
  // Reed-Solomon symbols (bytes) corrected in the FX.25 code block that
  // carried the frame, 0 to 32; -1 for a frame not recovered from a block.
  std::int8_t fx25Corrected = -1;
  // Bits flipped to make the FCS match (1 or 2, adjacent), 0 for a frame
  // received as it was. A repaired frame has fcsOk set.
  std::uint8_t repairedBits = 0;
  // The level of the frame's audio, peak and RMS in dBFS (-infinity for
  // digital silence); NaN for an input that has no audio (intervals).
  float peakDbfs = std::numeric_limits<float>::quiet_NaN();
  float rmsDbfs = std::numeric_limits<float>::quiet_NaN();

  bool hasLevel() const { return !std::isnan(peakDbfs); }

  // The bytes without the FCS.
  std::span<const std::uint8_t> content() const {
    return bytes.size() < 2 ? bytes.first(0) : bytes.first(bytes.size() - 2);
  }
};

// Where frames go: an output (the monitor's text, ...) or a stage that merges
// or fans them out. Called once per frame, after the receive path found it.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void frameReceived(const Frame& frame) = 0;
  // A buffer long enough to count as a frame that was void or misaligned:
  // bytes as far as they came, no FCS test. Only the run's counting cares.
  virtual void frameDropped(const Frame& frame) { static_cast<void>(frame); }
};

}  // namespace quorvel
