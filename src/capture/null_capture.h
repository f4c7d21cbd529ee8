#pragma once

#include "capture/transition_capture.h"

namespace quorvel {

// A capture that delivers nothing: the program's stand-in until a real
// transition source is wired in. The run loop then only waits for RETURN.
class NullCapture : public TransitionCapture {
 public:
  void programTimer() override {}
  void initUart() override {}
  void start() override {}
  void stop() override {}
};

}  // namespace quorvel
