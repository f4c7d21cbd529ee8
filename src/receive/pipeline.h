#pragma once

#include <cstddef>
#include <cstdint>

#include "core/frame.h"
#include "core/overload_report.h"
#include "core/packet_mode.h"
#include "core/run_counters.h"
#include "demod/baseband_demodulator.h"
#include "demod/decision_queue.h"
#include "demod/demodulator.h"
#include "hdlc/frame_assembler.h"
#include "hdlc/frame_checker.h"
#include "hdlc/fx25_receiver.h"
#include "hdlc/g3ruh_scrambler.h"
#include "hdlc/nrzi_flag_detector.h"
#include "receive/receiver.h"

namespace quorvel {

// The production receive chain, spelled out in this one place:
//
//   interval -> Demodulator (delay discriminator, boxcar filter, bit
//               sampler in one loop)
//            -> DecisionQueue (with the overload lines), flushed after
//               each block of intervals
//            -> Fx25Receiver -> NrziFlagDetector -> FrameAssembler / FrameChecker
//            -> (time, chain, channel stamped) -> FrameSink
//
// or for the baseband mode (a timing with basebandBitFine):
//
//   interval -> BasebandDemodulator -> DecisionQueue -> G3ruhDescrambler
//            -> Fx25Receiver -> the same
//
// Every stage holds its successor by reference and is a template on its
// type, so the whole chain below feed() is direct calls that inline; the
// demodulator's loop over a block calls nothing, its decisions and overload
// lines wait in the queue. The members are declared last stage first, so
// every reference binds to a stage already built. The object holds all the
// receive state (about 13 KB: the filter's slots, the queue, the frame
// buffer); its owner gives it static storage, and nothing is allocated after
// construction.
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
    void flag() { pipeline_.lastFlag_ = pipeline_.foundAt(); }
    void frameReceived(Frame& frame) { pipeline_.sink_.frameReceived(stamped(frame)); }
    void frameDropped(Frame& frame) { pipeline_.sink_.frameDropped(stamped(frame)); }

   private:
    Frame& stamped(Frame& frame) const {
      frame.ticks = pipeline_.foundAt();
      frame.fx25Corrected = static_cast<std::int8_t>(pipeline_.fx25_.replayCorrected());
      frame.chain = pipeline_.chain_;
      frame.channel = pipeline_.channel_;
      return frame;
    }
    Pipeline& pipeline_;
  };
  using Checker = FrameChecker<Stamp>;
  using Detector = NrziFlagDetector<FrameAssembler, Checker>;
  using Fx25 = Fx25Receiver<Detector>;
  using Queue = DecisionQueue<Fx25>;
  using Demod = Demodulator<Queue>;
  using TrackingDemod = Demodulator<Queue, true>;
  using Descrambler = G3ruhDescrambler<Fx25>;
  using BasebandQueue = DecisionQueue<Descrambler>;
  using BasebandDemod = BasebandDemodulator<BasebandQueue>;

  Pipeline(FrameSink& sink, OverloadReport& report)
      : sink_(sink),
        stamp_(*this),
        checker_(assembler_.buffer(), stamp_),
        detector_(assembler_, checker_),
        fx25_(detector_),
        queue_(fx25_, report, now_),
        demod_(queue_),
        trackingDemod_(queue_),
        descrambler_(fx25_),
        basebandQueue_(descrambler_, report, now_),
        baseband_(basebandQueue_) {}

  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // In the run control's order: the demodulator, then the HDLC receiver
  // hunting for a flag with the counters at zero.
  void init(const DemodTiming& timing, std::uint8_t logBadFrames) override {
    isBaseband_ = timing.basebandBitFine != 0;
    checker_.setScrambled(isBaseband_);
    if (isBaseband_) {
      baseband_.init(timing.basebandBitFine, basebandWindow_, basebandDrift_);
      descrambler_.reset();
    } else {
      // Both, so that either can run.
      demod_.init(timing.delayTicks, timing.windowTicks, timing.halfBitTicks);
      trackingDemod_.init(timing.delayTicks, timing.windowTicks, timing.halfBitTicks);
    }
    detector_.reset();
    fx25_.reset();
    checker_.setLogBadFrames(logBadFrames);
    wireMargins();
    bitTicks_ = 2 * static_cast<std::int64_t>(timing.halfBitTicks);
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

  // The demodulator's feed, for the queue to feed a block with.
  template <typename D>
  struct FeedPart {
    D& demod;
    [[gnu::always_inline]] std::size_t operator()(const Tick* intervals, std::size_t n) const {
      return demod.feed(intervals, n);
    }
  };

  struct BasebandPart {
    Pipeline& pipeline;
    std::size_t operator()(const Tick* intervals, std::size_t n) const { return pipeline.baseband_.feed(intervals, n); }
  };

  // The same without the virtual call, for tools and benchmarks that hold
  // the Pipeline itself. Frames are stamped with the sum of the intervals
  // fed since init.
  void feed(Tick interval) { feed(&interval, 1); }
  void feed(const Tick* intervals, std::size_t count) {
    if (isBaseband_) {
      basebandQueue_.feedBlock(BasebandPart{*this}, intervals, count, [this](const Tick*) {
        return SumClock<BasebandDemod>{now_, baseband_.now(), baseband_};
      });
      return;
    }
    if (tracking_) {
      queue_.feedBlock(FeedPart<TrackingDemod>{trackingDemod_}, intervals, count, [this](const Tick*) {
        return SumClock<TrackingDemod>{now_, trackingDemod_.now(), trackingDemod_};
      });
      return;
    }
    queue_.feedBlock(FeedPart<Demod>{demod_}, intervals, count, [this](const Tick*) {
      return SumClock<Demod>{now_, demod_.now(), demod_};
    });
  }
  // A block of intervals, each with the time it ended (absolute, on the
  // owner's time line: the audio front end's crossing times, which do not
  // saturate as the intervals do); frames are stamped with those times.
  void feedAt(const std::int64_t* ends, const Tick* intervals, std::size_t count) {
    if (isBaseband_) {
      basebandQueue_.feedBlock(BasebandPart{*this}, intervals, count, [this, ends, intervals](const Tick* part) {
        return EndsClock{ends + (part - intervals), part, baseband_.now(), 0, now_, *this};
      });
      return;
    }
    if (tracking_) {
      queue_.feedBlock(FeedPart<TrackingDemod>{trackingDemod_}, intervals, count,
                       [this, ends, intervals](const Tick* part) {
                         return EndsClock{ends + (part - intervals), part, trackingDemod_.now(), 0, now_, *this};
                       });
      return;
    }
    queue_.feedBlock(FeedPart<Demod>{demod_}, intervals, count, [this, ends, intervals](const Tick* part) {
      return EndsClock{ends + (part - intervals), part, demod_.now(), 0, now_, *this};
    });
  }

  // FX.25 receive (on unless switched off) and frame repair (0: none, 1:
  // single bits, 2: also adjacent pairs); both keep across init.
  void setFx25(bool enabled) { fx25_.setEnabled(enabled); }
  // A repair is kept only on one of the frame's least sure decisions: with
  // repair on, the demodulator's margins go with its decisions.
  // (The baseband demodulator gives none: there the address field alone
  // decides.)
  void setFixBits(std::uint8_t fixBits) {
    checker_.setFixBits(fixBits);
    fixBits_ = fixBits;
    wireMargins();
  }
  // Tracking for real senders (off by default: the plain chain): the
  // sampler follows the sender's bit rate and the discriminator's bias, and
  // an opening flag is found without the bit before it. Keeps across init;
  // set before the first feed after one.
  void setTracking(bool on) {
    tracking_ = on;
    detector_.setLoneFlags(on);
  }
  bool tracking() const { return tracking_; }
  // The input has ended: an FX.25 block cut short is worked off.
  void finish() override { fx25_.finish(); }

  RunCounters counters() const override { return checker_.counters(); }
  const Fx25Counters& fx25Counters() const { return fx25_.counters(); }
  // When the last flag was found: every frame this chain will still hand
  // on starts there or later.
  std::int64_t lastFlagTicks() const { return lastFlag_; }

  // Read-only view of the demodulator, for tests and diagnostics.
  const Demod& demodulator() const { return demod_; }

  // The baseband demodulator's boxcar, in 1/256 ticks (0: the level at the
  // instant), and whether its bit length follows the sender's clock; taken
  // at the next init.
  void setBaseband(std::uint32_t window, bool followDrift) {
    basebandWindow_ = window;
    basebandDrift_ = followDrift;
  }

 private:
  // The owner's clock over a part fed by feedAt(): each decision's interval found by
  // the discriminator's clock, walked on over the part's intervals (the
  // decisions come in order), and stamped with that interval's own time.
  // Only a flag or a frame asks for the time, so at() notes the decision's
  // interval end and the walk to it is done when the time is asked for
  // (time(), through foundAt()): one long walk over all the intervals since
  // the last flag, whose end is predicted, instead of a short walk of a
  // data-dependent length at every decision; the parts of noise between
  // flags are not walked at all.
  struct EndsClock {
    const std::int64_t* ends;  // of the part's intervals
    const Tick* intervals;
    std::uint32_t reached;  // the discriminator's clock at the end of interval `next` - 1
    std::size_t next;
    std::int64_t before;  // the owner's clock before the part
    Pipeline& pipeline;
    std::uint32_t pending = 0;  // the last decision's interval end
    // The queue's value for now_, which foundAt() does not read while this
    // clock is live.
    std::int64_t at(std::uint32_t intervalEnd) {
      pending = intervalEnd;
      pipeline.liveClock_ = this;
      return before;
    }
    std::int64_t time() {
      // The first interval to end at or after the decision's end is the one
      // that ended there: an empty one after it cannot make a decision.
      while (static_cast<std::int32_t>(reached - pending) < 0) reached += intervals[next++];
      return ends[next - 1];
    }
    std::int64_t end(std::size_t taken) {
      pipeline.liveClock_ = nullptr;
      return taken == 0 ? before : ends[taken - 1];
    }
  };

  // When the bit being decoded came off the line: now, or earlier for the
  // bits of an FX.25 block played to the plain receiver at the block's end.
  std::int64_t foundAt() {
    const std::int64_t now = liveClock_ != nullptr ? liveClock_->time() : now_;
    return now - static_cast<std::int64_t>(fx25_.replayLagBits()) * bitTicks_;
  }

  FrameSink& sink_;
  std::int64_t now_ = 0;
  EndsClock* liveClock_ = nullptr;  // while a part fed by feedAt() is flushed
  std::int64_t lastFlag_ = 0;
  std::int64_t bitTicks_ = 0;
  std::uint8_t chain_ = 0;
  std::uint8_t channel_ = 1;
  void wireMargins() {
    const bool margins = fixBits_ > 0 && !isBaseband_;
    queue_.setMarginOut(margins ? margins_.pending() : nullptr);
    detector_.setMargins(margins ? &margins_ : nullptr);
    checker_.setMargins(margins ? &margins_ : nullptr);
  }

  std::uint8_t fixBits_ = 0;
  DecisionMargins margins_;
  Stamp stamp_;
  FrameAssembler assembler_;
  Checker checker_;
  Detector detector_;
  Fx25 fx25_;
  Queue queue_;
  Demod demod_;
  // The same stages with tracking; one of the two runs, as init chose.
  TrackingDemod trackingDemod_;
  bool tracking_ = false;
  Descrambler descrambler_;
  BasebandQueue basebandQueue_;
  BasebandDemod baseband_;
  std::uint32_t basebandWindow_ = 0;
  bool basebandDrift_ = false;
  bool isBaseband_ = false;
};

}  // namespace quorvel
