#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/tick.h"
#include "platform/wait_set.h"

namespace quorvel {

// Where quorvel-decode gets its intervals: ticks between the transitions of
// the squared audio, as the capture delivers them (0..32767 from a capture,
// any 16-bit value from a file).
//
// Adding an input kind (a serial port, an audio file, raw PCM):
//   1. implement IntervalSource: read() fills a block, blocking as long as a
//      live input needs to; failure() names the input and the reason;
//   2. add an InputKind and its option to parseDecodeArgs (decode_options.cc)
//      with a line of --help;
//   3. open it in openIntervalSource (an IntervalInput of its own), and say
//      whether it is live in isLiveInput() (decode_options.cc: the default
//      clock is the wall clock there).
// The driver (runDecode) feeds every interval read before it looks at
// failure(), so what came before a bad line or a read error is decoded.
class IntervalSource {
 public:
  virtual ~IntervalSource() = default;
  // Up to capacity intervals into out; returns how many. 0 when nothing more
  // will come: the input ended, failed, or a stop was requested.
  virtual std::size_t read(Tick* out, std::size_t capacity) = 0;
  // Set once the input failed: "NAME:LINE: reason" or "NAME: reason".
  // Empty otherwise.
  virtual std::string_view failure() const = 0;
  // While read() waits for a live input, service's descriptors are watched
  // too and served when ready, so that the network outputs accept clients
  // and send while the input is quiet. nullptr: none.
  virtual void serveWhileWaiting(IdleService* service) { static_cast<void>(service); }
  // True for an input that has an end to be read to (a named file): a stop
  // before it is not an orderly end. Live inputs end by a stop.
  virtual bool hasEnd() const { return false; }
  // Transitions a live capture dropped at its full ring so far.
  virtual std::uint64_t lostTransitions() const { return 0; }
};

// The interval inputs: text, one interval per line (a file, or "-" for
// standard input), and a serial port's DSR capture (name: the device).
enum class IntervalInput : std::uint8_t { kText, kSerial };
std::unique_ptr<IntervalSource> openIntervalSource(IntervalInput input, const std::string& name);

}  // namespace quorvel
