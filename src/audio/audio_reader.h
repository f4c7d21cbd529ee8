#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include <sndfile.h>

#include "audio/sample_source.h"

// Audio input for the software comparator: any file libsndfile reads (from
// a path, from standard input, or from memory), or raw signed 16-bit
// little-endian PCM of one or more interleaved channels. read() takes one
// channel, readFrames() all of them. The input is read in fixed
// blocks through libsndfile's virtual I/O, so pipes work and memory use does
// not grow with the length of the recording.
//
// Every failure gives one message that names the input and the reason,
// "NAME: reason"; what was read before it stays valid.
class AudioReader final : public SampleSource {
 public:
  static constexpr std::size_t kMaxBlock = 4096;  // samples per read()

  AudioReader();
  ~AudioReader() override;
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;

  // A container file; "-" is standard input. channel counts from 1: the
  // one read() takes, which the file must have.
  bool openFile(std::string_view path, int channel);
  // Raw S16_LE at rate Hz, channels interleaved; "-" is standard input.
  // read() takes channel (from 1).
  bool openRaw(std::string_view path, long rate, int channels = 1, int channel = 1);
  // A container file held in memory (the bytes must outlive the reader).
  bool openMemory(const std::uint8_t* data, std::size_t size, int channel);

  // Reads up to max (<= kMaxBlock) samples of the chosen channel, scaled to
  // about -1..1. 0 at the end of the input or after a failure: failed() tells.
  std::size_t read(float* out, std::size_t max);
  std::size_t readFrames(float* out, std::size_t maxFrames) override;

  bool failed() const override { return !error_.empty(); }
  bool ended() const override { return ended_; }
  // "NAME: reason", or empty while nothing failed.
  const std::string& error() const override { return error_; }
  // The input as messages name it: the path, or "standard input".
  const std::string& name() const override { return name_; }
  double sampleRate() const override { return rate_; }
  int channels() const override { return channels_; }
  // Frames in the whole input when known in advance (a file), else -1.
  std::int64_t totalFrames() const override { return totalFrames_; }
  // Every sample read() gives is finite and within -1..1 by construction:
  // the input holds integers (raw PCM, integer WAV, FLAC...), not floats
  // that could be NaN, infinite or huge.
  bool samplesBounded() const override { return bounded_; }

  // The byte source behind libsndfile's virtual I/O. Public only for the
  // callbacks; nothing else uses it.
  struct Source {
    // A stdio stream, seekable or not, or a block of memory.
    std::FILE* file = nullptr;
    bool ownsFile = false;
    bool seekable = false;
    const std::uint8_t* memory = nullptr;
    std::int64_t length = -1;    // -1 while unknown (a pipe)
    std::int64_t position = 0;   // where the next read starts
    std::int64_t consumed = 0;   // bytes taken from a pipe so far
    int readError = 0;           // errno of a failed read, 0 for none
    bool atEnd = false;          // a read reached the end of a pipe
    // The first bytes of a pipe, so that the header parser may seek back.
    std::array<std::uint8_t, 65536> head{};
    std::int64_t headLength = 0;
    std::int64_t dataStart = -1;  // where a WAV or AIFF file's sound data begins

    std::int64_t read(void* into, std::int64_t count);
    std::int64_t seek(std::int64_t offset, int whence);
  };

 private:
  bool openStream(std::string_view path);
  bool openSource(std::string_view path);
  bool openContainer(int channel);
  bool fail(std::string_view reason);
  bool failErrno(std::string_view what, int error);
  void checkTruncation();
  std::size_t readInterleaved(float* out, std::size_t frames);
  // Whole frames, up to max samples.
  std::size_t readRaw(float* out, std::size_t max);
  void close();

  Source source_;
  SNDFILE* sndfile_ = nullptr;
  bool raw_ = false;
  bool bounded_ = false;
  bool ended_ = false;
  bool wide_ = false;  // raw samples convert eight lanes wide
  std::string name_;
  std::string error_;
  double rate_ = 0.0;
  int channels_ = 0;
  int channel_ = 0;  // 0-based
  std::int64_t totalFrames_ = -1;
  // Where the header says the audio data lies (WAV), to tell a truncated
  // file from one that ends where it should.
  std::int64_t declaredDataEnd_ = -1;
  std::array<float, kMaxSamples> interleaved_{};
  // Raw bytes read ahead: rawBytes_[rawStart_ .. rawEnd_) are not yet
  // delivered (at most a byte of them is half a sample).
  std::array<std::uint8_t, 16 * kMaxBlock> rawBytes_{};
  std::size_t rawStart_ = 0;
  std::size_t rawEnd_ = 0;
  bool rawEnded_ = false;   // a read came back short: the end, or rawErrno_
  int rawErrno_ = 0;        // errno of a failed read, 0 for none
  bool rawFromFile_ = false;  // a regular file: read whole buffers
};
