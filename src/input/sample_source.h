#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel {

// Where a decode's audio comes from: a file or a pipe (AudioReader), a sound
// card, a network stream. Frames of every channel the input has, samples
// interleaved, scaled to about -1..1.
//
// Every failure gives one message that names the input and the reason,
// "NAME: reason"; what was read before it stays valid.
class SampleSource {
 public:
  // Samples per readFrames() call, all channels together.
  static constexpr std::size_t kMaxSamples = 16384;

  virtual ~SampleSource() = default;

  // Reads up to maxFrames frames (maxFrames * channels() <= kMaxSamples).
  // 0 at the end of the input (ended()), after a failure (failed()), or
  // when a live input had nothing within a short wait: read again after
  // looking at notice() and the stop request.
  virtual std::size_t readFrames(float* out, std::size_t maxFrames) = 0;
  // The input is 16-bit PCM, which readFrames16() gives as it is, in the
  // machine's byte order: readFrames() gives the same samples scaled by
  // 2^-15. Read one way or the other, not both.
  virtual bool pcm16() const { return false; }
  virtual std::size_t readFrames16(std::int16_t* /*out*/, std::size_t /*maxFrames*/) { return 0; }
  // readFrames16() that returns where the frames are: in buffer, or
  // without the copy in the source's own, valid until the next read, where
  // it holds them as they are (raw PCM read ahead in the machine's order).
  virtual const std::int16_t* nextFrames16(std::int16_t* buffer, std::size_t maxFrames, std::size_t& frames) {
    frames = readFrames16(buffer, maxFrames);
    return buffer;
  }

  virtual bool failed() const = 0;
  virtual bool ended() const = 0;
  // "NAME: reason", or empty while nothing failed.
  virtual const std::string& error() const = 0;
  // The input as messages name it.
  virtual const std::string& name() const = 0;
  virtual double sampleRate() const = 0;
  virtual int channels() const = 0;
  // Frames in the whole input when known in advance (a file), else -1.
  virtual std::int64_t totalFrames() const { return -1; }
  // Every sample is finite and within -1..1 by construction (integer PCM).
  virtual bool samplesBounded() const = 0;
  // A named regular file, which has an end to be read to: a stop breaks it
  // off. Live inputs end by a stop.
  virtual bool hasEnd() const { return false; }
  // A sound card or a network stream: it runs until stopped, and its level
  // is worth showing.
  virtual bool live() const { return false; }
  // What the console should hear about the input since the last call (an
  // overrun recovered, a gap in a stream), one line without the program's
  // name; empty when nothing happened.
  virtual std::string notice() { return {}; }
};

}  // namespace quorvel
