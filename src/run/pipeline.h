#pragma once

#include <cstddef>
#include <cstdint>

#include "demod/bit_sampler.h"
#include "demod/delay_discriminator.h"
#include "core/overload_report.h"
#include "hdlc/frame_assembler.h"
#include "hdlc/frame_checker.h"
#include "hdlc/nrzi_flag_detector.h"
#include "core/run_counters.h"
#include "monitor/frame_monitor.h"
#include "log/log_stream.h"
#include "core/packet_mode.h"
#include "run/receiver.h"

// The production receive chain, spelled out in this one place:
//
//   interval -> DelayDiscriminator -> BitSampler (+ BoxcarFilter)
//            -> NrziFlagDetector -> FrameAssembler / FrameChecker
//            -> FrameMonitor -> LogStream
//
// Every stage holds its successor by reference and is a template on its
// type, so the whole chain below feed() is direct calls that inline. The
// members are declared last stage first, so every reference binds to a
// stage already built. The object holds all the receive state (about 1.4 KB,
// most of it the frame buffer); its owner gives it static storage, and
// nothing is allocated after construction.
//
// The log and the overload report belong to the owner: the run control or a
// tool. Overload lines go to the report, frames to the log; the owner checks
// log.failed() after feeding and ends the run when the log failed.
class Pipeline final : public Receiver {
 public:
  using Checker = FrameChecker<FrameMonitor>;
  using Detector = NrziFlagDetector<FrameAssembler, Checker>;
  using Sampler = BitSampler<Detector>;
  using Discriminator = DelayDiscriminator<Sampler>;

  Pipeline(LogStream& log, OverloadReport& report)
      : monitor_(assembler_.buffer(), log),
        checker_(assembler_.buffer(), monitor_, log),
        detector_(assembler_, checker_),
        sampler_(detector_, report),
        discriminator_(sampler_, report) {}

  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // In the run control's order: discriminator, sampler with its filter, then
  // the HDLC receiver hunting for a flag with the counters at zero.
  void init(const DemodTiming& timing, std::uint8_t logBadFrames) override {
    discriminator_.init(timing.delayTicks);
    sampler_.init(timing.windowTicks, timing.halfBitTicks);
    detector_.reset();
    checker_.setLogBadFrames(logBadFrames);
  }

  void feedInterval(Tick interval) override { feed(interval); }

  // The same without the virtual call, for tools and benchmarks that hold
  // the Pipeline itself.
  void feed(Tick interval) { discriminator_.feedInterval(interval); }
  void feed(const Tick* intervals, std::size_t count) { discriminator_.feed(intervals, count); }

  RunCounters counters() const override { return checker_.counters(); }

  // Read-only views of the stages, for tests and diagnostics.
  const Discriminator& discriminator() const { return discriminator_; }
  const Sampler& sampler() const { return sampler_; }

 private:
  FrameAssembler assembler_;
  FrameMonitor monitor_;
  Checker checker_;
  Detector detector_;
  Sampler sampler_;
  Discriminator discriminator_;
};
