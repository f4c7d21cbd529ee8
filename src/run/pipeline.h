#pragma once

#include <cstddef>
#include <cstdint>

#include "demod/bit_sampler.h"
#include "demod/decision_queue.h"
#include "demod/delay_discriminator.h"
#include "core/overload_report.h"
#include "hdlc/frame_assembler.h"
#include "hdlc/frame_checker.h"
#include "hdlc/nrzi_flag_detector.h"
#include "core/run_counters.h"
#include "core/frame.h"
#include "core/packet_mode.h"
#include "run/receiver.h"

// The production receive chain, spelled out in this one place:
//
//   interval -> DelayDiscriminator -> BitSampler (+ BoxcarFilter)
//            -> DecisionQueue (with the overload lines), flushed after
//               each block of intervals
//            -> NrziFlagDetector -> FrameAssembler / FrameChecker
//            -> (time, chain, channel stamped) -> FrameSink
//
// Every stage holds its successor by reference and is a template on its
// type, so the whole chain below feed() is direct calls that inline; the
// demodulator's loop over a block calls nothing, its decisions and overload
// lines wait in the queue. The members are declared last stage first, so
// every reference binds to a stage already built. The object holds all the
// receive state (about 4.5 KB: the queue, the frame buffer); its owner gives
// it static storage, and nothing is allocated after construction.
//
// The frame sink and the overload report belong to the owner: the run
// control or a tool. Overload lines go to the report, frames to the sink (the
// monitor's log, a merger, outputs), once per frame, in the order they came
// about; all of a feed's have been handed on when it returns; the owner
// checks its outputs after feeding.
class Pipeline final : public Receiver {
 public:
  // Stamps each frame with the time it ended and where it was heard.
  class Stamp {
   public:
    explicit Stamp(Pipeline& pipeline) : pipeline_(pipeline) {}
    void flag() { pipeline_.lastFlag_ = pipeline_.now_; }
    void frameReceived(Frame& frame) { pipeline_.sink_.frameReceived(stamped(frame)); }
    void frameDropped(Frame& frame) { pipeline_.sink_.frameDropped(stamped(frame)); }

   private:
    Frame& stamped(Frame& frame) const {
      frame.ticks = pipeline_.now_;
      frame.chain = pipeline_.chain_;
      frame.channel = pipeline_.channel_;
      return frame;
    }
    Pipeline& pipeline_;
  };
  using Checker = FrameChecker<Stamp>;
  using Detector = NrziFlagDetector<FrameAssembler, Checker>;
  using Queue = DecisionQueue<Detector>;
  using Sampler = BitSampler<Queue, Queue>;
  using Discriminator = DelayDiscriminator<Sampler, Queue>;

  Pipeline(FrameSink& sink, OverloadReport& report)
      : sink_(sink),
        stamp_(*this),
        checker_(assembler_.buffer(), stamp_),
        detector_(assembler_, checker_),
        queue_(detector_, report, now_),
        sampler_(queue_, queue_),
        discriminator_(sampler_, queue_) {}

  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // In the run control's order: discriminator, sampler with its filter, then
  // the HDLC receiver hunting for a flag with the counters at zero.
  void init(const DemodTiming& timing, std::uint8_t logBadFrames) override {
    discriminator_.init(timing.delayTicks);
    sampler_.init(timing.windowTicks, timing.halfBitTicks);
    detector_.reset();
    checker_.setLogBadFrames(logBadFrames);
    now_ = 0;
    lastFlag_ = 0;
  }

  // Where the frames of this chain were heard: the receive chain (from 0)
  // and the input channel (from 1).
  void setOrigin(std::uint8_t chain, std::uint8_t channel) {
    chain_ = chain;
    channel_ = channel;
  }

  void feedInterval(Tick interval) override { feed(interval); }

  // The same without the virtual call, for tools and benchmarks that hold
  // the Pipeline itself. Frames are stamped with the sum of the intervals
  // fed since init.
  void feed(Tick interval) {
    now_ += interval;
    discriminator_.feedInterval(interval);
    queue_.flush();
  }
  void feed(const Tick* intervals, std::size_t count) {
    queue_.feedBlock(discriminator_, intervals, count, [this](Tick d) { now_ += d; });
  }
  // An interval that ended at ticks (absolute, on the owner's time line:
  // the audio front end's crossing times, which do not saturate).
  void feedAt(std::int64_t ticks, Tick interval) {
    now_ = ticks;
    discriminator_.feedInterval(interval);
    queue_.flush();
  }

  RunCounters counters() const override { return checker_.counters(); }
  // When the last flag was found: every frame this chain will still hand
  // on starts there or later.
  std::int64_t lastFlagTicks() const { return lastFlag_; }

  // Read-only views of the stages, for tests and diagnostics.
  const Discriminator& discriminator() const { return discriminator_; }
  const Sampler& sampler() const { return sampler_; }

 private:
  FrameSink& sink_;
  std::int64_t now_ = 0;
  std::int64_t lastFlag_ = 0;
  std::uint8_t chain_ = 0;
  std::uint8_t channel_ = 1;
  Stamp stamp_;
  FrameAssembler assembler_;
  Checker checker_;
  Detector detector_;
  Queue queue_;
  Sampler sampler_;
  Discriminator discriminator_;
};
