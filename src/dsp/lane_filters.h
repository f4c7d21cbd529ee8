#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvel {

// The front end's filters for up to kLanes channels at once, one channel in
// each lane of the vectors: a frame holds one sample of every lane, and the
// samples of a stream lie kLanes floats apart. Every output of a lane comes
// out bit for bit as the single-channel filter (Decimator, BandPassFilter)
// makes it for that channel alone: the same products, added in the same
// order, only side by side with the other channels' instead of with the
// channel's next outputs (the kernels' lane filters, dsp/kernels.h).
inline constexpr std::size_t kLanes = 8;

// The decimator's half-band stages over lanes: the same stage count and
// taps as Decimator for the same rates, and its output stream whatever the
// blocks.
class LaneDecimator {
 public:
  static constexpr std::size_t kMaxBlock = 4096;  // frames per process() call

  void init(double inputRate, double minRate);
  void reset();

  // Consumes n <= kMaxBlock frames of in and writes the decimated ones to
  // out (at most n / 2^stages + 1 of them); returns their count.
  std::size_t process(const float* in, std::size_t n, float* out);
  // Where the next call's frames can be written in place (kMaxBlock of
  // them), to be passed as its in: they are not copied then.
  float* input();

  // What process() does with n <= kMaxBlock frames of 0 while every frame
  // each stage keeps is 0 (quietFrames() of them came last), without the
  // arithmetic: the outputs' count, which are all 0.
  std::size_t skipZeros(std::size_t n);
  // Frames of 0 after which every stage keeps only 0.
  std::size_t quietFrames() const;

  int stages() const { return static_cast<int>(stages_.size()); }
  double delaySeconds() const { return delaySeconds_; }

 private:
  // A stage's input frames from the oldest an output still needs: the
  // history (taps - 1 frames, zeros at first), then what has come since.
  struct Stage {
    std::size_t half = 0;  // taps / 2
    std::vector<float> frames;
    std::size_t count = 0;  // frames held
  };
  std::size_t runStage(Stage& stage, const float* taps, const float* in, std::size_t n, float* out);

  std::array<float, 27> lastTaps_{};
  std::array<float, 15> earlyTaps_{};
  std::vector<Stage> stages_;
  std::vector<float> scratch_;  // input() without a stage
  double delaySeconds_ = 0.0;
};

// A symmetric FIR over lanes with taps of its own in each lane (each
// channel's equalisation moves by itself), its history kept between calls.
class LaneBandPass {
 public:
  static constexpr std::size_t kMaxBlock = 4096;  // frames per process() call

  void init(std::size_t tapCount);
  void reset();
  // The taps of one lane (tapCount of them, symmetric).
  void setTaps(std::size_t lane, std::span<const float> taps);
  // Room for n more frames at the input's end (pending() + n <= 2
  // kMaxBlock), where the caller writes them; append() counts those it
  // wrote. input(n) does both.
  float* room(std::size_t n);
  void append(std::size_t n);
  // n frames of 0 appended.
  void appendZeros(std::size_t n);
  float* input(std::size_t n) {
    float* at = room(n);
    append(n);
    return at;
  }
  // Filters the oldest n pending frames into out (n frames, delayed by
  // taps / 2 like BandPassFilter); they become history.
  void process(std::size_t n, float* out);
  // Frames appended and not yet filtered.
  std::size_t pending() const { return end_ - start_ - (tapCount_ - 1); }
  // Every frame the next outputs read is 0 (or -0), the history too: they
  // would all be 0 (or -0). skip() passes over n of them instead.
  bool quiet() const { return zeroRun_ >= end_ - start_; }
  void skip(std::size_t n) { start_ += n; }
  std::size_t taps() const { return tapCount_; }

 private:
  std::size_t tapCount_ = 1;
  std::vector<float> taps_;  // tap k of lane l at k * kLanes + l
  // Frames [start_, end_) are the history (taps - 1 frames) and those
  // appended and not yet filtered.
  std::vector<float> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::size_t zeroRun_ = 0;  // frames of 0 (or -0) that end the input
};

// The lanes' audio level in pieces of pieceSamples frames, as LevelHistory
// keeps it: the same peaks and sums of squares, in the same order, when the
// single-channel decode hands it blocks of blockSamples (4096) frames. A
// finished piece goes to its lane's sink.
class LaneLevels {
 public:
  struct Piece {
    float peak;
    double sumSquares;
  };

  void init(std::int64_t pieceSamples, std::int64_t blockSamples);
  // n frames; done(pieces) for each piece they finish, lane l's at
  // pieces[l].
  template <typename Done>  // Done: void(const Piece* pieces)
  void add(const float* frames, std::size_t n, Done&& done) {
    while (n > 0) {
      const std::size_t step = addChunk(frames, n);
      frames += step * kLanes;
      n -= step;
      if (chunkAt_ == chunkLength_) {
        endChunk();
        if (pieceAt_ == pieceSamples_) {
          done(piece_.data());
          startPiece();
        }
        startChunk();
      }
    }
  }

 private:
  // Up to n frames, to the chunk's end at most: returns how many.
  std::size_t addChunk(const float* frames, std::size_t n);
  // Its steps: frames one by one into the squares of the chunk's whole
  // fours (toFour: only up to the next four's start), whole fours at a
  // time (the kernel), each returning how many it took of n; the fours'
  // squares summed; the frames past the fours into the sums in double.
  std::size_t addSingles(const float* frames, std::size_t n, bool toFour);
  std::size_t addFours(const float* frames, std::size_t n);
  void sumFours();
  void addPastFours(const float* frames, std::size_t n);
  void addPeak(const float* frame);
  void endChunk();
  void startChunk();
  void startPiece();

  std::int64_t pieceSamples_ = 1;
  std::int64_t blockSamples_ = 1;
  std::int64_t position_ = 0;     // frames added so far
  std::int64_t pieceAt_ = 0;      // frames of the current piece so far
  std::int64_t chunkLength_ = 0;  // the current chunk's frames, all told
  std::int64_t chunkAt_ = 0;      // and so far
  // A chunk is what LevelMeter::add sees at once: a piece cut at the
  // blocks' ends. Its squares by their place in it modulo 4 (LevelMeter's
  // four lanes) up to its last whole four; then its sum in double, to which
  // the squares of the rest are added one by one. The peak is the piece's.
  std::array<float, 4 * kLanes> squares_{};
  std::array<float, kLanes> peak_{};
  std::array<double, kLanes> chunkSum_{};
  bool summed_ = false;  // chunkSum_ holds the fours' sum
  std::array<Piece, kLanes> piece_{};
};

// The first lanes lanes of n frames, each to its own stream: out[l][t] is
// lane l of frame t. Whole eights of frames: the frames and every out[l]
// have room up to n rounded up to 8. addZero: each sample + 0 (a -0 becomes
// +0).
void transposeLanes(const float* frames, std::size_t n, std::size_t lanes, float* const* out, bool addZero);

// Every sample of the n frames is 0 or -0.
bool zeroFrames(const float* frames, std::size_t n);

// A sample as the lanes take it: floats as they are, 16-bit PCM scaled by
// 2^-15 (exact), as a SampleSource converts it.
inline float laneSample(float v) { return v; }
inline float laneSample(std::int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); }

// Eight lanes side by side in each of n frames of stride floats, from
// columns[g] on, to out[g]: groups of them in one pass over the frames.
void gatherLanes(const float* frames, std::size_t n, std::size_t stride, float* const* out, const std::size_t* columns,
                 std::size_t groups);
// The same from 16-bit PCM (the machine's byte order), each sample scaled
// by 2^-15 to a float as it is copied.
void gatherLanes(const std::int16_t* frames, std::size_t n, std::size_t stride, float* const* out,
                 const std::size_t* columns, std::size_t groups);

}  // namespace quorvel
