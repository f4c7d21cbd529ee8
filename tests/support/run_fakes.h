#pragma once

// Stand-ins for the capture and the receive chain, so that the run control
// can be run whole in-process.

#include <functional>
#include <string>
#include <vector>

#include "capture/interval_ring.h"
#include "capture/transition_capture.h"
#include "log/log_stream.h"
#include "receive/receiver.h"
#include "run/run_control.h"

namespace quorvel {

// Records what the run control asks of it; pushes a fixed burst at start.
class ScriptedCapture : public TransitionCapture {
 public:
  explicit ScriptedCapture(IntervalRing& ring) : ring_(ring) {}

  std::vector<std::string>* events = nullptr;  // "timer", "uart", "start", "stop"
  std::vector<Tick> burst;                     // pushed into the ring by start()
  std::string failAt;                          // "timer", "uart" or "start": fail there
  std::string failureText;
  std::function<void()> onTimer;  // runs in programTimer()

  void programTimer() override {
    step("timer");
    if (onTimer) onTimer();
  }
  void initUart() override { step("uart"); }
  void start() override {
    step("start");
    for (Tick t : burst) ring_.push(t);
  }
  void stop() override { step("stop"); }
  // Runs at every look at failure(): a capture thread can push and fail
  // at any moment, also just before the run loop looks.
  std::function<void()> onFailureCheck;
  const char* failure() const override {
    if (onFailureCheck) onFailureCheck();
    return failed_ ? failureText.c_str() : nullptr;
  }
  void fail() const { failed_ = true; }
  std::uint64_t lost = 0;  // what lostTransitions() reports
  std::uint64_t lostTransitions() const override { return lost; }

 private:
  void step(const char* name) {
    if (events != nullptr) events->push_back(name);
    if (failAt == name) failed_ = true;
  }
  IntervalRing& ring_;
  mutable bool failed_ = false;
};

class ScriptedCaptures : public CaptureFactory {
 public:
  explicit ScriptedCaptures(IntervalRing& ring) : capture(ring) {}
  TransitionCapture& captureFor(const PortConfig& port) override {
    ports.push_back(port);
    return capture;
  }
  ScriptedCapture capture;
  std::vector<PortConfig> ports;
};

// Keeps what it is given. printFrames writes one log line group per interval,
// as the frame printer would; overloadAt reports an overload on that value.
class RecordingReceiver : public Receiver {
 public:
  std::vector<std::string>* events = nullptr;
  DemodTiming timing{};
  std::uint8_t logBadFrames = 0xFF;
  std::vector<Tick> intervals;
  RunCounters totals{};
  LogStream* printFrames = nullptr;
  OverloadReport* overloads = nullptr;
  Tick overloadAt = 0;
  std::function<void(Tick)> onInterval;

  void init(const DemodTiming& t, std::uint8_t bad) override {
    if (events != nullptr) events->push_back("init");
    timing = t;
    logBadFrames = bad;
  }
  void feedInterval(Tick interval) override {
    intervals.push_back(interval);
    if (onInterval) onInterval(interval);
    if (overloads != nullptr && interval == overloadAt) {
      overloads->overload("Fatal: Modem FIFO overloaded !");
    }
    if (printFrames != nullptr) {
      printFrames->writeText("frame ");
      printFrames->writeInt(interval, 0);
      printFrames->endLine();
      printFrames->flush();
    }
  }
  RunCounters counters() const override { return totals; }
};

}  // namespace quorvel
