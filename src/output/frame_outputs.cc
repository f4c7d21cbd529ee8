#include "output/frame_outputs.h"

#include "log/clock.h"

bool FrameOutputs::open(const OutputOptions& options, FrameSink& log, ConsoleLines& console) {
  close();
  fanout_.clear();
  error_.clear();
  fanout_.add(log);

  // Network outputs: monitor lines carry the time of day they went out.
  if (!network_.open(options, console, systemClock(), fanout_, error_)) {
    close();
    return false;
  }
  return true;
}

void FrameOutputs::service() {
  network_.service();
}

void FrameOutputs::close() {
  network_.close();
}
