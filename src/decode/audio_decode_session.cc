#include "decode/audio_decode_session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "audio/front_end_plan.h"
#include "platform/stop_signals.h"
#include "core/packet_mode.h"

namespace {

// Tilted down, flat, tilted up: de-emphasised audio is best served by the
// chain that lifts the upper tone, pre-emphasised audio by the one that
// lowers it. Five chains add the halfway tilts, for audio between.
constexpr double kOneChain[] = {0.0};
constexpr double kThreeChains[] = {0.0, 1.0, -1.0};
constexpr double kFiveChains[] = {0.0, 1.0, -1.0, 0.5, -0.5};
constexpr double kFollowingTilt[] = {kFollowTones};

std::int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string minutesAndSeconds(std::int64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

}  // namespace

AudioDecodeSession::AudioDecodeSession(LogFiles& files, Clock& wallClock, ConsoleLines& console)
    : wallClock_(wallClock),
      console_(console),
      log_(files, wallClock),
      logOutputs_(log_),
      clockAtFrame_(streamClock_, outputs_.sink()),
      pipelines_{{{merger_, console},
                  {merger_, console},
                  {merger_, console},
                  {merger_, console},
                  {merger_, console}}},
      flags_(pipelines_),
      sinks_{{{this, 0}, {this, 1}, {this, 2}, {this, 3}, {this, 4}}} {}

std::span<const double> AudioDecodeSession::chainTilts(int chains) {
  if (chains == kFollowingChain) return kFollowingTilt;
  if (chains == 5) return kFiveChains;
  if (chains == 3) return kThreeChains;
  return kOneChain;
}

bool AudioDecodeSession::checkLogs() { return decodeOutputsGood(log_, outputs_, console_); }

void AudioDecodeSession::showProgress(bool done) {
  const std::int64_t now = nowNanos();
  if (!done && now - lastProgressNanos_ < 500'000'000) return;
  lastProgressNanos_ = now;
  if (done) {
    if (!progressShown_) return;
    std::fputs("\r\033[K", stderr);
  } else {
    progressShown_ = true;
    const auto rate = static_cast<std::int64_t>(reader_->sampleRate());
    const std::int64_t total = reader_->totalFrames();
    std::fprintf(stderr, "\r%s: %s of %s (%lld%%)\033[K", reader_->name().c_str(),
                 minutesAndSeconds(framesRead_ / rate).c_str(),
                 minutesAndSeconds(total / rate).c_str(),
                 static_cast<long long>(total > 0 ? 100 * framesRead_ / total : 0));
  }
  std::fflush(stderr);
}

int AudioDecodeSession::run(const DecodeOptions& options, AudioReader& reader, bool progress) {
  if (reader.failed()) {
    console_.line("quorvel-decode: " + reader.error());
    return 1;
  }
  reader_ = &reader;
  progress = progress && reader.totalFrames() > 0;
  streamClock_ = StreamClock();
  // The outputs first: one that cannot be opened leaves the log untouched.
  if (!openDecodeOutputs(outputs_, options, logOutputs_.forRun(options), log_, console_)) return 1;
  if (!startDecodeLog(log_, options, streamClock_, wallClock_, console_)) return 1;

  const ToneBand band = *toneBandForMode(options.mode);
  const std::span<const double> tilts = chainTilts(options.bareComparator ? 1 : options.chains);
  chainCount_ = tilts.size();
  merger_.init(clockAtFrame_, options.logBadFrames, band.baud, flags_, chainCount_);
  std::array<ChainSink*, kMaxChains> sinks{};
  for (std::size_t i = 0; i < chainCount_; ++i) {
    // Every frame a chain counts goes to the merger, which decides what
    // reaches the log.
    pipelines_[i].init(deriveTiming(*findPacketMode(options.mode)), 1);
    pipelines_[i].setOrigin(static_cast<std::uint8_t>(i), 1);
    sinks[i] = &sinks_[i];
  }
  if (!comparator_.init(band, reader.sampleRate(), !options.bareComparator, tilts,
                        std::span<ChainSink* const>(sinks.data(), chainCount_))) {
    console_.line("quorvel-decode: " + reader.name() + ": unsupported sample rate");
    return 1;
  }
  framesRead_ = 0;
  progressShown_ = false;
  lastProgressNanos_ = nowNanos();
  while (!stopRequested()) {
    const std::size_t count = reader.read(block_.data(), block_.size());
    if (count == 0) break;
    if (reader.samplesBounded()) {
      comparator_.feedBoundedSamples(block_.data(), count);
    } else {
      comparator_.feedSamples(block_.data(), count);
    }
    framesRead_ += static_cast<std::int64_t>(count);
    merger_.advance(fedTicks());
    outputs_.service();
    if (!checkLogs()) return 1;
    if (progress) showProgress(false);
  }
  // What was read is worked off to its end, also before an error line.
  comparator_.finish();
  merger_.finish();
  if (progress) showProgress(true);
  outputs_.close();
  if (!checkLogs()) return 1;
  if (reader.failed()) {
    log_.flush();
    console_.line("quorvel-decode: " + reader.error());
    return 1;
  }
  streamClock_.setPositionTicks(static_cast<std::uint64_t>(comparator_.positionTicks()));
  return endDecodeLog(log_, options, counters(), console_, reader.hasEnd());
}

std::int64_t AudioDecodeSession::fedTicks() const {
  std::int64_t ticks = INT64_MAX;
  for (std::size_t i = 0; i < chainCount_; ++i) ticks = std::min(ticks, comparator_.crossingTicks(i));
  return ticks;
}

RunCounters AudioDecodeSession::counters() const {
  std::array<RunCounters, kMaxChains> chains{};
  for (std::size_t i = 0; i < chainCount_; ++i) chains[i] = pipelines_[i].counters();
  return merger_.counters(std::span<const RunCounters>(chains.data(), chainCount_));
}
