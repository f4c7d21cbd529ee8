#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/frame.h"
#include "core/tick.h"

namespace quorvel {

// What each stage of the receive path calls on the stage after it. A stage
// holds its successor as a template parameter, so the production chain is
// direct, inlinable calls and a test can put a recording sink behind any
// stage; these concepts say what that successor must offer, and the
// compiler holds every chain and every test sink to it.

// Takes a line level (0 or 1) a bit or a decision at a time.
template <typename T>
concept LevelSink = requires(T& next, std::uint8_t level) {
  next.feedLevel(level);
};

// A level sink that is told the level to go on from after it was held back
// (the FX.25 receiver returning the line to the flag detector).
template <typename T>
concept ResumableLevelSink = LevelSink<T> && requires(T& next, std::uint8_t level) {
  next.resume(level);
};

// Where a stage tells of an overload, one fixed line at a time.
template <typename T>
concept OverloadSink = requires(T& report, std::string_view line) {
  report.overload(line);
};

// Takes the discriminator's output: held at level from tick from to tick to.
template <typename T>
concept SpanSink = requires(T& next, std::uint8_t level, std::uint32_t from, std::uint32_t to) {
  next.feedSpan(level, from, to);
};

// Takes a block of intervals, interval i ending at ends[i] (n >= 1).
template <typename T>
concept IntervalBlockSink = requires(T& next, const std::int64_t* ends, const Tick* intervals, std::size_t n) {
  next.feedIntervals(ends, intervals, n);
};

// The demodulator's decision queue: a decision with the end of its
// interval (true when the queue is nearly full after it), an overload line,
// and whether it is nearly full.
template <typename T>
concept DecisionSink = OverloadSink<T> && requires(T& out, std::uint8_t level, std::uint32_t intervalEnd) {
  { out.feedLevel(level, intervalEnd) } -> std::convertible_to<bool>;
  { out.nearlyFull() } -> std::convertible_to<bool>;
};

// The frame checker's sink: every flag, every frame closed (its bytes the
// checker's, valid for the call), and every long buffer voided.
template <typename T>
concept CheckedFrameSink = requires(T& sink, Frame& frame) {
  sink.flag();
  sink.frameReceived(frame);
  sink.frameDropped(frame);
};

}  // namespace quorvel
