#include "output/frame_outputs.h"

bool FrameOutputs::open(const OutputOptions& options, FrameSink& log, ConsoleLines& console) {
  static_cast<void>(options);
  static_cast<void>(console);
  close();
  fanout_.clear();
  error_.clear();
  fanout_.add(log);
  return true;
}

void FrameOutputs::service() {}

void FrameOutputs::close() {}
