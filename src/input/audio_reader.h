#pragma once

#include <sndfile.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "input/sample_source.h"
#include "platform/wait_set.h"

namespace quorvel {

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
  // The same bytes read as standard input would be when it is a pipe:
  // strictly forward, length unknown (for tests and fuzzing).
  bool openMemoryPipe(const std::uint8_t* data, std::size_t size, int channel);

  // Asked when a wait for input is interrupted by a signal: true ends the
  // input there as a stop (not a failure, nothing more is read), false
  // waits on. Without it an interrupted wait is simply resumed.
  void setStopCheck(bool (*stopCheck)()) { stopCheck_ = stopCheck; }
  // Served while a stream that cannot seek (a pipe, a FIFO, standard input)
  // is waited for, its header too: the outputs' servers.
  void serveWhileWaiting(IdleService* service) { idle_ = service; }
  // The input was ended by a stop, not by its end.
  bool stopped() const { return source_.stopped; }
  // A named regular file, which has an end to be read to; standard input,
  // a FIFO or a device are live and end by a stop.
  bool hasEnd() const override { return source_.ownsFile && (raw_ ? rawFromFile_ : source_.seekable); }

  // Reads up to max (<= kMaxBlock) samples of the chosen channel, scaled to
  // about -1..1. 0 at the end of the input or after a failure: failed() tells.
  std::size_t read(float* out, std::size_t max);
  std::size_t readFrames(float* out, std::size_t maxFrames) override;
  // Raw input, and 16-bit PCM in a WAV or AIFF file.
  bool pcm16() const override { return pcm16_; }
  std::size_t readFrames16(std::int16_t* out, std::size_t maxFrames) override;
  const std::int16_t* nextFrames16(std::int16_t* buffer, std::size_t maxFrames, std::size_t& frames) override;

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
    // A stdio stream, seekable or not, or a block of memory (read as a
    // file, or as a pipe when pipeMemory is set).
    std::FILE* file = nullptr;
    bool ownsFile = false;
    bool seekable = false;
    // A stream that cannot seek (a pipe, a FIFO, a terminal), read with
    // system calls rather than stdio, as its bytes come.
    bool stream = false;
    const std::uint8_t* memory = nullptr;
    bool pipeMemory = false;
    std::int64_t memorySize = 0;  // pipeMemory: the bytes behind the pipe
    std::int64_t length = -1;     // what libsndfile is told; -1 while unknown (a pipe)
    std::int64_t position = 0;    // where the next read starts
    std::int64_t consumed = 0;    // bytes taken from a pipe so far
    int readError = 0;            // errno of a failed read, 0 for none
    bool atEnd = false;           // a read reached the end of a pipe
    bool stopped = false;         // a stop ended the input
    bool (*stopCheck)() = nullptr;
    IdleService* idle = nullptr;
    // The first bytes of a pipe (at most kPipeHead), so that the header
    // parser may seek back.
    std::vector<std::uint8_t> head;
    std::int64_t dataStart = -1;  // where a WAV or AIFF file's sound data begins

    std::int64_t zeroSizeAt = -1;  // a WAV or AIFF sound data size of 0 stands here

    std::int64_t read(void* into, std::int64_t count);
    std::int64_t readUnpatched(void* into, std::int64_t count);
    void patchZeroSize(std::uint8_t* out, std::int64_t start, std::int64_t n) const;
    std::int64_t seek(std::int64_t offset, int whence);
    // Fresh bytes from a stream: as many as count unless it ends, fails or
    // is stopped; a signal without a stop is waited through.
    std::int64_t pull(std::uint8_t* into, std::int64_t count);
    // From a stream, what has come (at least a byte, waited for), up to
    // count; 0 at its end, a failure or a stop.
    std::int64_t pullSome(std::uint8_t* into, std::int64_t count);
    // A read that brought nothing: n 0 at the end of the input, n < 0 with
    // error. Sets atEnd (with stopped or readError) unless the read should
    // simply be tried again (interrupted, no stop asked for).
    void afterEmptyRead(long n, int error);
    // Reads a pipe ahead until its head holds size bytes (or the pipe ends).
    bool fillHead(std::int64_t size);
  };
  // How much of a pipe is read ahead and kept for the header parser: the
  // header of a pipe must lie within it.
  static constexpr std::int64_t kPipeHead = 1 << 20;
  // A pipe of another container than WAV or AIFF: read ahead this far (or
  // to its end) before the header is parsed.
  static constexpr std::int64_t kOtherPipeHead = 1 << 16;

 private:
  bool openStream(std::string_view path);
  bool openSource(std::string_view path);
  bool openPipeHead();
  bool openContainer(int channel);
  bool fail(std::string_view reason);
  bool failErrno(std::string_view what, int error);
  void checkTruncation();
  // Sample: float or std::int16_t.
  template <typename Sample>
  std::size_t readFramesOf(Sample* out, std::size_t maxFrames);
  template <typename Sample>
  std::size_t readInterleaved(Sample* out, std::size_t frames);
  // Whole frames, up to max samples.
  template <typename Sample>
  std::size_t readRaw(Sample* out, std::size_t max);
  // Up to max samples of raw input read ahead (whole frames; 0 at the end
  // or after a failure), their bytes at bytes, until the next read.
  std::size_t takeRaw(std::size_t max, const std::uint8_t*& bytes);
  std::uint8_t* rawBytes() { return reinterpret_cast<std::uint8_t*>(rawSamples_.data()); }
  void close();

  Source source_;
  bool (*stopCheck_)() = nullptr;
  IdleService* idle_ = nullptr;
  SNDFILE* sndfile_ = nullptr;
  bool raw_ = false;
  bool bounded_ = false;
  bool pcm16_ = false;
  bool ended_ = false;
  std::string name_;
  std::string error_;
  double rate_ = 0.0;
  int channels_ = 0;
  int channel_ = 0;  // 0-based
  std::int64_t totalFrames_ = -1;
  // Where the header says the audio data ends (WAV, AIFF, AU), or how many
  // samples it announces (FLAC), to tell a truncated input from one that
  // ends where it should; -1 where nothing is announced.
  std::int64_t declaredDataEnd_ = -1;
  std::int64_t announcedFrames_ = -1;
  std::int64_t announcedSlack_ = 0;  // samples that may be missing (an estimate's error)
  bool oggWithoutEnd_ = false;       // a file whose length no Ogg page gives
  std::int64_t framesRead_ = 0;
  std::array<float, kMaxSamples> interleaved_{};
  // Raw bytes read ahead: rawBytes()[rawStart_ .. rawEnd_) are not yet
  // delivered (at most a byte of them is half a sample); rawStart_ is even.
  // Held as samples, so that little-endian PCM is handed on where it lies.
  std::array<std::int16_t, 8 * kMaxBlock> rawSamples_{};
  std::size_t rawStart_ = 0;
  std::size_t rawEnd_ = 0;
  bool rawEnded_ = false;     // a read came back short: the end, or rawErrno_
  int rawErrno_ = 0;          // errno of a failed read, 0 for none
  bool rawFromFile_ = false;  // a regular file: read whole buffers
};

}  // namespace quorvel
