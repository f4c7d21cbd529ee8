/*
 * Converts datagrams to float frames one at a time: readFrames() receives only once the previous
 * datagram is handed out whole, so a caller with small reads drains it over several calls. A
 * receiver failure sets error_, which ends the source, while gaps and odd lengths only queue lines
 * in notes_, which notice() gives out singly. open() must come first, since the channel count and
 * the rate are divisors here.
 */
#include "input/udp_source.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "dsp/pcm16.h"

namespace quorvel {

namespace {

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", value);
  return text;
}

}  // namespace

double UdpSource::nowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool UdpSource::open(const std::string& endpoint, double rate, int channels) {
  error_.clear();
  notes_.clear();
  rate_ = rate;
  channels_ = channels;
  running_ = false;
  gapNoted_ = false;
  start_ = end_ = 0;
  const bool opened = receiver_.open(endpoint);
  name_ = "UDP " + receiver_.bound();
  if (!opened) error_ = name_ + ": " + receiver_.error();
  return opened;
}

void UdpSource::note(const std::string& text) {
  if (!notes_.empty()) notes_ += '\n';
  notes_ += name_ + ": " + text;
}

std::string UdpSource::notice() {
  const std::size_t end = notes_.find('\n');
  std::string line = notes_.substr(0, end);
  // Without a newline, end is npos and end + 1 would wrap to 0, so the last line would never be
  // erased.
  notes_.erase(0, end == std::string::npos ? notes_.size() : end + 1);
  return line;
}

std::size_t UdpSource::readFrames(float* out, std::size_t maxFrames) {
  if (failed()) return 0;
  const auto frameBytes = 2 * static_cast<std::size_t>(channels_);
  if (start_ == end_) {
    const long got = receiver_.receive(datagram_.data(), datagram_.size(), kWaitMs, service_);
    const double now = nowSeconds();
    if (got == -2) {
      error_ = name_ + ": " + receiver_.error();
      return 0;
    }
    const double pause = now - lastSeconds_;
    // 1024 bytes of stereo at 48000 Hz are 256 frames or 5.3 ms; five of those make 27 ms, so the
    // 0.25 s minimum decides.
    const double gap = std::max(kGapDatagrams * lastDuration_, kMinGapSeconds);
    if (got < 0) {
      if (running_ && !gapNoted_ && pause > gap) {
        note("gap: no datagram for " + seconds(pause) + ", audio may be lost");
        gapNoted_ = true;
      }
      return 0;
    }
    const auto length = static_cast<std::size_t>(got);
    // A dropped datagram leaves lastSeconds_ alone, so the pause goes on counting through it.
    if (length % frameBytes != 0) {
      note("datagram of " + std::to_string(length) + " bytes dropped: " +
           (length % 2 != 0 ? std::string("an odd length, not whole 16-bit samples")
                            : "not whole frames of " + std::to_string(channels_) + " channels"));
      return 0;
    }
    // An empty datagram passes the check above, but it would end a gap and set lastDuration_ to 0.
    if (length == 0) return 0;
    if (gapNoted_) note("audio again after " + seconds(pause));
    running_ = true;
    gapNoted_ = false;
    lastSeconds_ = now;
    lastDuration_ = static_cast<double>(length / frameBytes) / rate_;
    start_ = 0;
    end_ = length;
  }
  const std::size_t frames =
      std::min({maxFrames, (end_ - start_) / frameBytes, kMaxSamples / static_cast<std::size_t>(channels_)});
  pcm16ToFloat(datagram_.data() + start_, frames * static_cast<std::size_t>(channels_), out);
  start_ += frames * frameBytes;
  return frames;
}

}  // namespace quorvel
