// Arbitrary interval streams through the whole receive chain. The first
// byte picks the mode, whether bad frames are printed, whether FX.25 is off
// and how many bits frame repair may flip; every further
// two bytes are one interval, low byte first, any 16-bit value. After every
// interval both windows must be exact: nothing was overwritten, whatever
// overloads the stream caused. The same intervals then go through the
// chain of 9600-baud baseband (mode 4), which has no windows to check.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/overload_report.h"
#include "fuzz_check.h"
#include "log/log_stream.h"
#include "log/null_log_files.h"
#include "output/frame_monitor.h"
#include "receive/pipeline.h"

using namespace quorvel;

namespace {

class CountingReport final : public OverloadReport {
 public:
  void overload(std::string_view) override { ++count; }
  unsigned count = 0;
};

void checkWindows(const Pipeline& pipeline, const DemodTiming& timing) {
  // Discriminator: the live entries add up to the delay, and their count
  // is what the indices say, 1 to 31.
  const auto& d = pipeline.demodulator();
  const auto entries = static_cast<std::uint16_t>((d.writeIndex() - d.readIndex()) & 0x1F);
  check(entries >= 1 && entries == d.entryCount());
  unsigned delay = 0;
  for (std::uint16_t i = d.readIndex(); i != d.writeIndex(); i = static_cast<std::uint16_t>((i + 1) & 0x1F)) {
    delay += d.duration(i);
  }
  check(delay == timing.delayTicks);
  // Filter: 1 to 63 live pieces covering the window, the high sum exact.
  const auto& f = pipeline.demodulator();
  unsigned pieces = 0;
  unsigned window = 0;
  unsigned high = 0;
  f.forEachPiece([&](Tick duration, std::uint8_t level) {
    ++pieces;
    window += duration;
    if (level != 0) high += duration;
  });
  check(pieces >= 1 && pieces <= 63);
  check(window == timing.windowTicks && high == f.highTime());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static NullLogFiles files;
  static ConstantClock clock;
  static CountingReport report;
  static LogStream log(files, clock);
  static FrameMonitor monitor(log);
  static Pipeline pipeline(monitor, report);
  if (!log.isOpen()) log.open("con");

  const int mode = data[0] % 3 + 1;
  const DemodTiming timing = deriveTiming(*findPacketMode(mode));
  pipeline.init(timing, static_cast<std::uint8_t>((data[0] >> 2) & 1));
  pipeline.setFx25(((data[0] >> 3) & 1) == 0);
  pipeline.setFixBits(static_cast<std::uint8_t>((data[0] >> 4) % 3));
  for (std::size_t i = 1; i + 1 < size; i += 2) {
    pipeline.feed(static_cast<Tick>(data[i] | (data[i + 1] << 8)));
    checkWindows(pipeline, timing);
  }
  pipeline.finish();
  log.flush();
  const RunCounters counters = pipeline.counters();
  check(counters.good + counters.crcErrors <= counters.total && counters.good >= 0);
  check(counters.repaired >= 0 && counters.repaired <= counters.good);
  const Fx25Counters& fx25 = pipeline.fx25Counters();
  check(fx25.tags == fx25.recovered + fx25.dropped + fx25.cutShort);
  check(fx25.symbolsCorrected >= 0 && fx25.symbolsCorrected <= 32 * fx25.recovered);

  static Pipeline baseband(monitor, report);
  baseband.init(deriveTiming(kG3ruhMode), static_cast<std::uint8_t>((data[0] >> 2) & 1));
  baseband.setFx25(((data[0] >> 3) & 1) == 0);
  baseband.setFixBits(static_cast<std::uint8_t>((data[0] >> 4) % 3));
  const unsigned overloads = report.count;
  for (std::size_t i = 1; i + 1 < size; i += 2) baseband.feed(static_cast<Tick>(data[i] | (data[i + 1] << 8)));
  baseband.finish();
  log.flush();
  check(report.count == overloads);  // nothing in it can overload
  const RunCounters b = baseband.counters();
  check(b.good + b.crcErrors <= b.total && b.good >= 0);
  return 0;
}
