// The monitor's dialogue with its answers on a pipe, as `printf ... |
// quorvel` gives them: every input ends the program with an exit code (an
// orderly one or an error report), never a hang or a spin. The run, once
// reached, is ended by a capture that fails after a while, since input that
// ends during the run is not RETURN.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "capture/interval_ring.h"
#include "capture/transition_capture.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "log/log_stream.h"
#include "log/null_log_files.h"
#include "platform/console.h"
#include "receive/receiver.h"
#include "run/run_control.h"

using namespace quorvel;

namespace {

class EndingCapture final : public TransitionCapture {
 public:
  void programTimer() override {}
  void initUart() override {}
  void start() override { looks_ = 0; }
  void stop() override {}
  const char* failure() const override { return ++looks_ > 2 ? "the fuzz run is over" : nullptr; }

 private:
  mutable int looks_ = 0;
};

class Captures final : public CaptureFactory {
 public:
  TransitionCapture& captureFor(const PortConfig&) override { return capture_; }

 private:
  EndingCapture capture_;
};

class CountingReceiver final : public Receiver {
 public:
  void init(const DemodTiming&, std::uint8_t) override {}
  void feedInterval(Tick) override {}
  RunCounters counters() const override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size, true);
  if (!input.ok()) return 0;
  static const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  static NullLogFiles files;
  static ConstantClock clock;
  static IntervalRing ring;
  const auto console = makePosixConsole(input.fd(), devNull, devNull);
  LogStream log(files, clock);
  CountingReceiver receiver;
  Captures captures;
  RunControl control({*console, log, receiver, ring, captures});
  const int code = control.run();
  check(code == RunControl::kExitOk || code == RunControl::kExitError);
  return 0;
}
