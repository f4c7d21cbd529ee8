/*
 * Decimates, filters and measures eight channels at once, with one sample of every lane in a
 * frame; the arithmetic runs in kernels(), while the code here keeps buffers and counts. The
 * decimator passes a block through its half-band stages, each writing its outputs straight behind
 * the frames the next one holds. The band-pass keeps history and pending frames in one sliding
 * buffer: room() makes space, append() counts frames in, process() uses them up. The level meter
 * cuts the stream where pieces and blocks end, so that its sums do not depend on how callers split
 * the frames.
 */
#include "dsp/lane_filters.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <memory>
#include <tuple>

#include "dsp/decimator.h"
#include "dsp/fir_design.h"
#include "dsp/kernels.h"
#include "dsp/simd_float.h"

namespace quorvel {

namespace {

constexpr std::size_t kFrame = kLanes;  // floats per frame

}  // namespace

// Each stage's buffer is sized for the most the stage before can hand on: 4096 frames into the
// first allow for 2049 into the second and 1025 into the third. The buffers are not resized
// afterwards, since stages write into each other through raw pointers.
void LaneDecimator::init(double inputRate, double minRate) {
  designHalfBand(lastTaps_);
  designHalfBand(earlyTaps_);
  static_assert(std::tuple_size_v<decltype(lastTaps_)> == Decimator::kLastTaps);
  static_assert(std::tuple_size_v<decltype(earlyTaps_)> == Decimator::kEarlyTaps);
  // The single-channel decimator's plan, so that the stages are the same.
  auto plan = std::make_unique<Decimator>();
  plan->init(inputRate, minRate);
  delaySeconds_ = plan->delaySeconds();
  stages_.assign(static_cast<std::size_t>(plan->stages()), Stage{});
  std::size_t in = kMaxBlock;
  for (std::size_t s = 0; s < stages_.size(); ++s) {
    Stage& stage = stages_[s];
    stage.half = (s + 1 == stages_.size() ? Decimator::kLastTaps : Decimator::kEarlyTaps) / 2;
    // The history, a block, and the odd frame a stage may keep back.
    stage.frames.assign((2 * stage.half + in + 2) * kFrame, 0.0f);
    in = in / 2 + 1;
  }
  scratch_.assign(stages_.empty() ? kMaxBlock * kFrame : 0, 0.0f);
  reset();
}

void LaneDecimator::reset() {
  for (Stage& stage : stages_) {
    std::fill(stage.frames.begin(), stage.frames.end(), 0.0f);
    // A full history of zeros, so the very first input frame already yields an output.
    stage.count = 2 * stage.half;
  }
}

std::size_t LaneDecimator::runStage(Stage& stage, const float* taps, const float* in, std::size_t n, float* out) {
  float* end = stage.frames.data() + stage.count * kFrame;
  // A null in means the stage before has written and counted its frames here already; in == end
  // means the caller filled input()'s space. Neither needs a copy.
  if (in != nullptr && in != end) std::memcpy(end, in, n * kFrame * sizeof(float));
  stage.count += n;
  assert(stage.count * kFrame <= stage.frames.size());
  // Output m needs frames up to 2m + 2 half.
  const std::size_t outputs = stage.count > 2 * stage.half ? (stage.count + 1 - 2 * stage.half) / 2 : 0;
  const float* x = stage.frames.data();
  if (stage.half == Decimator::kLastTaps / 2) {
    kernels().laneHalfBandLast(x, taps, outputs, out);
  } else {
    kernels().laneHalfBandEarly(x, taps, outputs, out);
  }
  // Keep what the next outputs need.
  const std::size_t used = 2 * outputs;
  std::memmove(stage.frames.data(), stage.frames.data() + used * kFrame, (stage.count - used) * kFrame * sizeof(float));
  stage.count -= used;
  return outputs;
}

std::size_t LaneDecimator::skipZeros(std::size_t n) {
  std::size_t count = n;
  for (Stage& stage : stages_) {
    // runStage's bookkeeping for count frames of 0.
    stage.count += count;
    const std::size_t outputs = stage.count > 2 * stage.half ? (stage.count + 1 - 2 * stage.half) / 2 : 0;
    stage.count -= 2 * outputs;
    // count may have grown from 2 half - 1 to 2 half with nothing written, so without this a stale
    // frame could enter the history.
    std::fill(stage.frames.begin(), stage.frames.begin() + static_cast<std::ptrdiff_t>(stage.count * kFrame), 0.0f);
    count = outputs;
  }
  return count;
}

std::size_t LaneDecimator::quietFrames() const {
  // A stage keeps fewer than kLastTaps + 1 of its input frames.
  std::size_t frames = 0;
  // A frame held by stage s spans 2^s input frames: two stages give 28 + 56 = 84.
  for (std::size_t s = 0; s < stages_.size(); ++s) frames += (Decimator::kLastTaps + 1) << s;
  return frames;
}

// The address follows stage 0's count, which changes between blocks, so fetch it anew for each
// one.
float* LaneDecimator::input() {
  return stages_.empty() ? scratch_.data() : stages_[0].frames.data() + stages_[0].count * kFrame;
}

std::size_t LaneDecimator::process(const float* in, std::size_t n, float* out) {
  assert(n <= kMaxBlock);
  if (stages_.empty()) {
    std::memcpy(out, in, n * kFrame * sizeof(float));
    return n;
  }
  // Each stage writes straight into the next one's frames.
  std::size_t count = n;
  for (std::size_t s = 0; s < stages_.size(); ++s) {
    Stage& stage = stages_[s];
    const bool last = s + 1 == stages_.size();
    float* to = last ? out : stages_[s + 1].frames.data() + stages_[s + 1].count * kFrame;
    const std::size_t made =
        runStage(stage, last ? lastTaps_.data() : earlyTaps_.data(), s == 0 ? in : nullptr, s == 0 ? n : 0, to);
    // Counted here, so the next runStage gets n = 0 and must not add them again.
    if (!last) stages_[s + 1].count += made;
    count = made;
  }
  return count;
}

void LaneBandPass::init(std::size_t tapCount) {
  assert(tapCount % 2 == 1);
  tapCount_ = tapCount;
  taps_.assign(tapCount * kFrame, 0.0f);
  buffer_.assign((tapCount - 1 + 2 * kMaxBlock) * kFrame, 0.0f);
  reset();
}

void LaneBandPass::reset() {
  std::fill(buffer_.begin(), buffer_.end(), 0.0f);
  start_ = 0;
  end_ = tapCount_ - 1;
  // The zero history counts as a run, so quiet() holds from the start.
  zeroRun_ = end_;
}

void LaneBandPass::setTaps(std::size_t lane, std::span<const float> taps) {
  assert(taps.size() == tapCount_ && lane < kLanes);
  for (std::size_t k = 0; k < tapCount_; ++k) taps_[k * kFrame + lane] = taps[k];
}

// Moving the frames invalidates pointers from earlier calls. With 101 taps the buffer holds 8292
// frames; when end_ gets there with nothing pending, just the 100 history frames move.
float* LaneBandPass::room(std::size_t n) {
  assert(pending() + n <= 2 * kMaxBlock);
  if ((end_ + n) * kFrame > buffer_.size()) {
    // Move what is still needed to the front.
    std::memmove(buffer_.data(), buffer_.data() + start_ * kFrame, (end_ - start_) * kFrame * sizeof(float));
    end_ -= start_;
    start_ = 0;
  }
  return buffer_.data() + end_ * kFrame;
}

void LaneBandPass::append(std::size_t n) {
  // The frames of 0 that now end the input.
  std::size_t zeros = 0;
  while (zeros < n && zeroFrames(buffer_.data() + (end_ + n - 1 - zeros) * kFrame, 1)) ++zeros;
  // After a run of 50, ten frames of 0 make it 60; ten frames of which only the last 3 are 0 make
  // it 3.
  zeroRun_ = zeros == n ? zeroRun_ + n : zeros;
  end_ += n;
}

void LaneBandPass::appendZeros(std::size_t n) {
  // room() may lower end_, so it runs before end_ advances. The zeros are written out because
  // later outputs read them.
  std::fill_n(room(n), n * kFrame, 0.0f);
  zeroRun_ += n;
  end_ += n;
}

void LaneBandPass::process(std::size_t n, float* out) {
  assert(n <= pending());
  const float* x = buffer_.data() + start_ * kFrame;
  kernels().laneFir(x, taps_.data(), tapCount_, n, out);
  // The tapCount_ - 1 frames from the new start_ on are the next output's history.
  start_ += n;
}

void LaneLevels::init(std::int64_t pieceSamples, std::int64_t blockSamples) {
  // At least 1 each: a length of 0 would divide by zero in startChunk() or leave add() looping on
  // empty chunks.
  pieceSamples_ = std::max<std::int64_t>(1, pieceSamples);
  blockSamples_ = std::max<std::int64_t>(1, blockSamples);
  position_ = 0;
  peak_.fill(0.0f);
  startPiece();
  startChunk();
}

void LaneLevels::startPiece() {
  pieceAt_ = 0;
  for (Piece& piece : piece_) piece = {0.0f, 0.0};
}

void LaneLevels::startChunk() {
  // Pieces of 1000 and blocks of 4096 give four chunks of 1000, then 96 up to the block's end,
  // then 904 to finish the piece.
  chunkLength_ = std::min(pieceSamples_ - pieceAt_, blockSamples_ - position_ % blockSamples_);
  chunkAt_ = 0;
  squares_.fill(0.0f);
  chunkSum_.fill(0.0);
  summed_ = false;
}

// A chunk of 10 arriving as 3 and 7 frames: the first call takes 3 singles; the second takes 1
// single, one four, sums the fours, then adds the last 2 in double.
std::size_t LaneLevels::addChunk(const float* frames, std::size_t n) {
  const auto step =
      static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), chunkLength_ - chunkAt_));
  // The chunk's whole fours: one frame at a time to the next four's start,
  // four at a time, the rest of them one at a time; then the frames past
  // them.
  std::size_t i = addSingles(frames, step, true);
  i += addFours(frames + i * kFrame, step - i);
  i += addSingles(frames + i * kFrame, step - i, false);
  if (chunkAt_ == chunkLength_ / 4 * 4 && !summed_) sumFours();
  addPastFours(frames + i * kFrame, step - i);
  return step;
}

void LaneLevels::addPeak(const float* frame) {
  for (std::size_t l = 0; l < kLanes; ++l) {
    // A NaN never wins; a -0 never beats the +0 the peak starts at.
    const float magnitude = frame[l] < -frame[l] ? -frame[l] : frame[l];
    peak_[l] = magnitude > peak_[l] ? magnitude : peak_[l];
  }
}

std::size_t LaneLevels::addSingles(const float* frames, std::size_t n, bool toFour) {
  const std::int64_t whole = chunkLength_ / 4 * 4;
  std::size_t i = 0;
  for (; i < n && chunkAt_ < whole && !(toFour && chunkAt_ % 4 == 0); ++i, ++chunkAt_) {
    const float* frame = frames + i * kFrame;
    addPeak(frame);
    // The row is the frame's place in the chunk, not in this call, so a split four still adds up
    // in the same order.
    float* squares = squares_.data() + static_cast<std::size_t>(chunkAt_ % 4) * kFrame;
    for (std::size_t l = 0; l < kLanes; ++l) squares[l] += frame[l] * frame[l];
  }
  return i;
}

std::size_t LaneLevels::addFours(const float* frames, std::size_t n) {
  // Past the whole fours the room is less than 0.
  const std::int64_t room = chunkLength_ / 4 * 4 - chunkAt_;
  // When this is not 0, chunkAt_ is a multiple of 4, because addSingles() ran up to the boundary
  // first; the kernel's first frame then belongs to row 0.
  const auto fours = static_cast<std::size_t>(std::clamp<std::int64_t>(room, 0, static_cast<std::int64_t>(n))) / 4;
  if (fours == 0) return 0;
  kernels().laneLevelFours(frames, fours, peak_.data(), squares_.data());
  chunkAt_ += static_cast<std::int64_t>(4 * fours);
  return 4 * fours;
}

void LaneLevels::sumFours() {
  // Their sum in double, lane by lane in order.
  for (std::size_t l = 0; l < kLanes; ++l) {
    double sum = 0.0;
    for (std::size_t j = 0; j < 4; ++j) sum += static_cast<double>(squares_[j * kFrame + l]);
    chunkSum_[l] = sum;
  }
  // Keeps a later call in the same chunk from overwriting the squares addPastFours() has added
  // since.
  summed_ = true;
}

void LaneLevels::addPastFours(const float* frames, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i, ++chunkAt_) {
    const float* frame = frames + i * kFrame;
    addPeak(frame);
    for (std::size_t l = 0; l < kLanes; ++l) {
      chunkSum_[l] += static_cast<double>(frame[l]) * static_cast<double>(frame[l]);
    }
  }
}

void LaneLevels::endChunk() {
  // The chunk's sum goes in as one addition, as in LevelMeter::add; adding frame by frame would
  // round differently.
  for (std::size_t l = 0; l < kLanes; ++l) piece_[l].sumSquares += chunkSum_[l];
  pieceAt_ += chunkLength_;
  position_ += chunkLength_;
  // pieceAt_ stays at the full length here, because add() tests it to report the piece before
  // startPiece() clears it.
  if (pieceAt_ == pieceSamples_) {
    for (std::size_t l = 0; l < kLanes; ++l) piece_[l].peak = peak_[l];
    peak_.fill(0.0f);
  }
}

void gatherLanes(const float* frames, std::size_t n, std::size_t stride, float* const* out, const std::size_t* columns,
                 std::size_t groups) {
  kernels().gatherLanes(frames, n, stride, out, columns, groups);
}

void gatherLanes(const std::int16_t* frames, std::size_t n, std::size_t stride, float* const* out,
                 const std::size_t* columns, std::size_t groups) {
  kernels().gatherLanesPcm16(frames, n, stride, out, columns, groups);
}

// For n = 13, frames and each out[l] need room for 16.
void transposeLanes(const float* frames, std::size_t n, std::size_t lanes, float* const* out, bool addZero) {
  kernels().transposeLanes(frames, n, lanes, out, addZero);
}

// True for n = 0.
bool zeroFrames(const float* frames, std::size_t n) {
  // Without the sign bits, 64 floats at a time, so that a frame of signal
  // is told at once (a frame is eight floats).
  const std::size_t count = n * kFrame;
  for (std::size_t at = 0; at < count; at += 64) {
    Int4 bits = {};
    const std::size_t end = std::min(count, at + 64);
    for (std::size_t i = at; i < end; i += 4) bits |= std::bit_cast<Int4>(loadFloat4(frames + i));
    // -0 has only its sign bit set and passes as 0; a denormal or a NaN keeps other bits and does
    // not.
    bits &= 0x7fffffff;
    if ((bits[0] | bits[1] | bits[2] | bits[3]) != 0) return false;
  }
  return true;
}

}  // namespace quorvel
