#pragma once

#include <array>
#include <cstddef>

#include "core/frame.h"

namespace quorvel {

// Hands every frame to each of its outputs, in the order they were added.
// Fixed storage: at most kMaxOutputs.
class FrameFanout final : public FrameSink {
 public:
  static constexpr std::size_t kMaxOutputs = 8;

  void clear() { count_ = 0; }
  // False when full.
  bool add(FrameSink& output) {
    if (count_ == outputs_.size()) return false;
    outputs_[count_++] = &output;
    return true;
  }
  std::size_t size() const { return count_; }

  void frameReceived(const Frame& frame) override {
    for (std::size_t i = 0; i < count_; ++i) outputs_[i]->frameReceived(frame);
  }
  void frameDropped(const Frame& frame) override {
    for (std::size_t i = 0; i < count_; ++i) outputs_[i]->frameDropped(frame);
  }

 private:
  std::array<FrameSink*, kMaxOutputs> outputs_{};
  std::size_t count_ = 0;
};

}  // namespace quorvel
