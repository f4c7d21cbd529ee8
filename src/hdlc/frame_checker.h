#pragma once

#include <cstdint>
#include <string_view>

#include "hdlc/fcs.h"
#include "hdlc/frame_buffer.h"
#include "core/run_counters.h"
#include "log/log_stream.h"

// The smallest buffer that counts as a frame: two addresses, control, FCS.
inline constexpr std::uint16_t kMinFrameBytes = 17;

// Decides at every flag what becomes of the buffer collected since the
// previous one: short, misaligned or void buffers are dropped without a word;
// a frame whose FCS matches is printed and counted good; a mismatch is
// counted and, with logBadFrames set, printed followed by the failure line.
// Each printed group ends with LogStream::flush(), so the log holds every
// frame as soon as it is printed.
//
// Printer: void printFrame(), reading the same FrameBuffer.
template <typename Printer>
class FrameChecker {
 public:
  static constexpr std::string_view kCrcFailedLine = "^^^ CRC failed !!!";

  FrameChecker(FrameBuffer& buffer, Printer& printer, LogStream& log)
      : buffer_(buffer), printer_(printer), log_(log) {}

  void setLogBadFrames(std::uint8_t logBadFrames) { logBadFrames_ = logBadFrames; }
  std::uint8_t logBadFrames() const { return logBadFrames_; }

  RunCounters& counters() { return counters_; }
  const RunCounters& counters() const { return counters_; }

  // Called at each flag, after the bit before it reached the assembler and
  // before the assembler is reset.
  void endOfFrame() {
    // Counted before any other test: a long buffer counts in total also when
    // it was voided or is voided by the alignment test below.
    if (buffer_.length < kMinFrameBytes) {
      buffer_.aborted = 1;
    } else {
      ++counters_.total;
    }
    if ((buffer_.bitCount & 7U) != 0) buffer_.aborted = 1;
    if (buffer_.aborted != 0) return;

    if (receivedFcs() == computeFcs()) {
      printer_.printFrame();
      ++counters_.good;
      log_.flush();
      return;
    }
    ++counters_.crcErrors;
    if (logBadFrames_ != 0) {
      printer_.printFrame();
      log_.writeText(kCrcFailedLine);
      log_.endLine();
      log_.flush();
    }
  }

  // Over all bytes but the last two, which carry the received FCS.
  std::uint16_t computeFcs() const {
    const std::uint16_t count = buffer_.length < 2 ? 0 : static_cast<std::uint16_t>(buffer_.length - 2);
    return fcsOf(buffer_.data.data(), count);
  }

  // The last two bytes, low byte first.
  std::uint16_t receivedFcs() const {
    if (buffer_.length < 2) return 0;
    return static_cast<std::uint16_t>(buffer_.data[buffer_.length - 1] * 256U +
                                      buffer_.data[buffer_.length - 2]);
  }

 private:
  FrameBuffer& buffer_;
  Printer& printer_;
  LogStream& log_;
  RunCounters counters_;
  std::uint8_t logBadFrames_ = 0;
};
