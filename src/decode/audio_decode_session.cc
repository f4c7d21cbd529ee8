#include "decode/audio_decode_session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <type_traits>

#include "core/packet_mode.h"
#include "decode/decode_session.h"
#include "dsp/baseband_comparator.h"
#include "dsp/front_end_plan.h"
#include "platform/stop_signals.h"

namespace quorvel {

namespace {

std::int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string minutesAndSeconds(std::int64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

std::string decibels(double value) {
  if (!std::isfinite(value)) return "-inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string channelsText(int channels) { return std::to_string(channels) + (channels == 1 ? " channel" : " channels"); }

}  // namespace

AudioDecodeSession::AudioDecodeSession(LogFiles& files, Clock& wallClock, ConsoleLines& console)
    : AudioDecodeSession(files, wallClock, console, ownOutputs_) {}

AudioDecodeSession::AudioDecodeSession(LogFiles& files, Clock& wallClock, ConsoleLines& console, FrameOutputs& outputs)
    : files_(files),
      wallClock_(wallClock),
      console_(console),
      overloads_(console),
      outputs_(outputs),
      forInput_(outputs) {
  outputs_.setStatus(this);
}

ChannelStatus AudioDecodeSession::channelStatus(std::size_t index) const {
  ChannelStatus s;
  s.channel = channels_[index];
  s.counters = decoders_[index]->receiver().counters();
  s.fx25 = decoders_[index]->receiver().fx25Counters();
  if (index < levels_.size()) {
    // The level of the stretch being measured once it is a second long,
    // the last report's before.
    const SampleSource* source = source_;
    if (source != nullptr && static_cast<double>(levels_[index].samples()) >= source->sampleRate()) {
      s.peakDbfs = levels_[index].peakDbfs();
      s.rmsDbfs = levels_[index].rmsDbfs();
    } else if (index < lastLevels_.size()) {
      s.peakDbfs = lastLevels_[index].first;
      s.rmsDbfs = lastLevels_[index].second;
    }
  }
  return s;
}

bool AudioDecodeSession::checkLogs() {
  for (const auto& decoder : decoders_) {
    if (!decodeOutputsGood(decoder->log(), outputs_, console_)) {
      outputFailed_ = true;
      return false;
    }
  }
  return true;
}

bool AudioDecodeSession::chooseChannels(const DecodeOptions& options, const SampleSource& source) {
  channels_.clear();
  if (options.allChannels) {
    // Capped at kMaxChannels, since router_ has no entry for a higher number.
    for (int c = 1; c <= std::min(source.channels(), kMaxChannels); ++c) channels_.push_back(c);
    return true;
  }
  // Only the upper limit is tested here: the numbers must already be 1 or more, as feedChannels()
  // subtracts 1 to find the column.
  for (int c : options.channels) {
    if (c > source.channels()) {
      console_.line("quorvel-decode: " + source.name() + ": no channel " + std::to_string(c) + ": the input has " +
                    channelsText(source.channels()));
      return false;
    }
    channels_.push_back(c);
  }
  return true;
}

void AudioDecodeSession::reportNotices(SampleSource& source) {
  // notice() must hand out each text once and then an empty one, or this would not end.
  for (std::string notice = source.notice(); !notice.empty(); notice = source.notice()) {
    console_.line("quorvel-decode: " + notice);
  }
}

void AudioDecodeSession::reportLevels(const SampleSource& source) {
  if (levels_.empty() || static_cast<double>(levels_[0].samples()) < kLevelSeconds * source.sampleRate()) return;
  std::string line = "quorvel-decode: " + source.name() + ": audio level, peak/RMS dBFS:";
  std::vector<ChannelLevel> levels;
  lastLevels_.resize(levels_.size());
  for (std::size_t i = 0; i < levels_.size(); ++i) {
    if (levels_.size() > 1) line += (i == 0 ? " [" : "  [") + std::to_string(channels_[i]) + "]";
    line += " " + decibels(levels_[i].peakDbfs()) + "/" + decibels(levels_[i].rmsDbfs());
    levels.push_back({channels_[i], levels_[i].peakDbfs(), levels_[i].rmsDbfs()});
    lastLevels_[i] = {levels_[i].peakDbfs(), levels_[i].rmsDbfs()};
    levels_[i].reset();
  }
  if (levelLines_) console_.line(line);
  outputs_.levelsMeasured(
      levels, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count());
}

void AudioDecodeSession::showProgress(bool done) {
  const std::int64_t now = nowNanos();
  if (!done && now - lastProgressNanos_ < 500'000'000) return;
  lastProgressNanos_ = now;
  if (done) {
    if (!progressShown_) return;
    std::fputs("\r\033[K", stderr);
  } else {
    progressShown_ = true;
    const auto rate = static_cast<std::int64_t>(source_->sampleRate());
    const std::int64_t total = source_->totalFrames();
    std::fprintf(stderr, "\r%s: %s of %s (%lld%%)\033[K", source_->name().c_str(),
                 minutesAndSeconds(framesRead_ / rate).c_str(), minutesAndSeconds(total / rate).c_str(),
                 static_cast<long long>(total > 0 ? 100 * framesRead_ / total : 0));
  }
  std::fflush(stderr);
}

template <typename Sample>
void AudioDecodeSession::feedChannels(const Sample* interleaved, std::size_t count, std::size_t stride, Sample* block,
                                      bool bounded) {
  for (std::size_t k = 0; k < decoders_.size(); ++k) {
    // One channel is already in order; of several, this one's samples.
    const Sample* samples = interleaved;
    if (stride > 1) {
      const auto at = static_cast<std::size_t>(channels_[k] - 1);
      for (std::size_t i = 0; i < count; ++i) block[i] = interleaved[i * stride + at];
      samples = block;
    }
    if constexpr (std::is_same_v<Sample, float>) {
      if (!levels_.empty()) levels_[k].add(samples, count);
      decoders_[k]->receiver().feed(samples, count, bounded);
    } else {
      decoders_[k]->receiver().feed(samples, count);
    }
  }
}

int AudioDecodeSession::run(const DecodeOptions& options, SampleSource& source, bool progress) {
  outputFailed_ = false;
  decoders_.clear();
  levels_.clear();
  lastLevels_.clear();
  overloads_.reset();
  if (source.failed()) {
    console_.line("quorvel-decode: " + source.error());
    return 1;
  }
  source_ = &source;
  realtime_ = options.realtime;
  int status = 1;
  if (prepareChannels(options, source) && openOutputs(options) && chooseFrontEnd(options, source) &&
      readLoop(source, progress && source.totalFrames() > 0)) {
    status = finish(options, source);
  }
  forInput_.done();
  return status;
}

bool AudioDecodeSession::prepareChannels(const DecodeOptions& options, const SampleSource& source) {
  if (!chooseChannels(options, source)) return false;
  if (options.mode == kG3ruhMode.number && source.sampleRate() < kBasebandMinRate) {
    char text[160];
    std::snprintf(text, sizeof text, ": mode 4 (9600 baud) needs audio at %g Hz or more, not %g Hz", kBasebandMinRate,
                  source.sampleRate());
    console_.line("quorvel-decode: " + source.name() + text);
    return false;
  }
  const std::optional<ToneBand> tones = toneBandForMode(options.mode);
  if (options.toneShiftHz != 0.0 && bandTopHz(*tones) + options.toneShiftHz >= source.sampleRate() / 2.0) {
    const ToneBand& band = *tones;
    char text[160];
    std::snprintf(text, sizeof text,
                  ": the tones heard (%g and %g Hz) and the band around them reach past half the sample rate (%g Hz)",
                  band.lowHz + options.toneShiftHz, band.highHz + options.toneShiftHz, source.sampleRate() / 2.0);
    console_.line("quorvel-decode: " + source.name() + text);
    return false;
  }
  // In the monitor's format each of several channels has a log of its
  // own; the other formats say each frame's channel, in one log.
  const bool several = channels_.size() > 1;
  ownLogs_ = several && options.format == LogFormat::kMonitor;
  for (int channel : channels_) {
    decoders_.push_back(
        std::make_unique<ChannelDecoder>(files_, wallClock_, overloads_, streamClock_, outputs_.sink()));
    decoders_.back()->setChannel(channel, several, ownLogs_);
  }
  // A live input's level goes to the console and to MQTT; standard input's
  // (a receiver's audio through a pipe) to MQTT only; the web page shows
  // any input's.
  levelLines_ = source.live();
  const bool measured =
      source.live() || (isLiveInput(options) && !options.outputs.mqttUrl.empty()) || options.outputs.httpPort != 0;
  levels_.resize(measured ? decoders_.size() : 0);
  if (source.live()) {
    console_.line("quorvel-decode: " + source.name() + ": " + std::to_string(std::lround(source.sampleRate())) +
                  " Hz, " + channelsText(source.channels()));
  }
  return true;
}

bool AudioDecodeSession::openOutputs(const DecodeOptions& options) {
  streamClock_ = StreamClock();
  const std::size_t logs = ownLogs_ ? decoders_.size() : 1;
  for (std::size_t k = 0; k < decoders_.size(); ++k) {
    ChannelDecoder& logged = *decoders_[k < logs ? k : 0];
    if (k < logs) logged.startLogOutput(options);
    router_.byChannel[static_cast<std::size_t>(channels_[k])] = &logged.logOutput();
  }
  // The outputs first: one that cannot be opened leaves the logs untouched.
  if (!forInput_.start(options, router_, console_)) {
    outputFailed_ = true;
    return false;
  }
  for (std::size_t k = 0; k < logs; ++k) {
    if (!decoders_[k]->startLog(options)) {
      outputFailed_ = true;
      return false;
    }
  }
  return true;
}

bool AudioDecodeSession::chooseFrontEnd(const DecodeOptions& options, const SampleSource& source) {
  for (const auto& decoder : decoders_) {
    // The channels share one rate and one set of options: the first one's
    // filters serve all.
    ChannelDecoder* first = decoder == decoders_.front() ? nullptr : decoders_.front().get();
    if (!decoder->start(options, source.sampleRate(), first)) {
      console_.line("quorvel-decode: " + source.name() + ": unsupported sample rate");
      return false;
    }
  }
  const auto stride = static_cast<std::size_t>(source.channels());
  useLanes_ = false;
  // Side by side from three channels on: two cost less each alone than as
  // a lane group of eight (measured, bench/live.md).
  if (decoders_.size() >= 3 && !decoders_.front()->receiver().baseband()) {
    std::vector<ChannelReceiver*> lanes;
    std::vector<std::size_t> columns;
    for (std::size_t k = 0; k < decoders_.size(); ++k) {
      lanes.push_back(&decoders_[k]->receiver());
      columns.push_back(static_cast<std::size_t>(channels_[k] - 1));
      if (!levels_.empty()) decoders_[k]->receiver().setLiveLevel(&levels_[k]);
    }
    const ChannelReceiver& first = decoders_.front()->receiver();
    // The blocks a mono input of the channel is read in (see readLoop()).
    const std::size_t monoBlock = monoBlockFrames(source);
    useLanes_ = lanes_.init(lanes, columns, stride, first.levelPieceSamples(), static_cast<std::int64_t>(monoBlock),
                            !levels_.empty() || first.measuresLevels());
    if (!useLanes_) {
      for (const auto& decoder : decoders_) decoder->receiver().setLiveLevel(nullptr);
    }
  }
  // 16-bit PCM goes on as it is, converted as it is decimated: side by side
  // to the lanes (which measure the levels themselves), and to the channels
  // one by one unless a level is measured on it (a live input's, the
  // frames'), which takes floats.
  pcm16_ = source.pcm16();
  if (!useLanes_) {
    pcm16_ = pcm16_ && levels_.empty();
    for (const auto& decoder : decoders_) pcm16_ = pcm16_ && decoder->receiver().takesPcm16();
  }
  return true;
}

std::size_t AudioDecodeSession::monoBlockFrames(const SampleSource& source) const {
  return realtime_ ? std::clamp<std::size_t>(static_cast<std::size_t>(source.sampleRate() / 50), 1, kBlockFrames)
                   : kBlockFrames;
}

template <typename Sample>
void AudioDecodeSession::feedFrames(const Sample* frames, std::size_t count, std::size_t stride, bool bounded) {
  if (useLanes_) {
    // 16-bit PCM is bounded as it is.
    lanes_.feed(frames, count, std::is_same_v<Sample, std::int16_t> || bounded);
  } else if constexpr (std::is_same_v<Sample, std::int16_t>) {
    feedChannels(frames, count, stride, block16_.data(), bounded);
  } else {
    feedChannels(frames, count, stride, block_.data(), bounded);
  }
}

template <typename Sample>
void AudioDecodeSession::feedRead(const Sample* frames, std::size_t count, std::size_t stride, bool bounded) {
  if (stageFrames_ == 0) {
    feedFrames(frames, count, stride, bounded);
    return;
  }
  Sample* staged = nullptr;
  if constexpr (std::is_same_v<Sample, std::int16_t>) {
    staged = staged16_.data();
  } else {
    staged = staged_.data();
  }
  while (count > 0) {
    const std::size_t n = std::min(count, stageFrames_ - stagedFrames_);
    std::copy(frames, frames + n * stride, staged + stagedFrames_ * stride);
    stagedFrames_ += n;
    frames += n * stride;
    count -= n;
    if (stagedFrames_ == stageFrames_) feedStaged(staged, stride, bounded);
  }
}

template <typename Sample>
void AudioDecodeSession::feedStaged(const Sample* staged, std::size_t stride, bool bounded) {
  if (stagedFrames_ == 0) return;
  feedFrames(staged, stagedFrames_, stride, bounded);
  stagedFrames_ = 0;
}

bool AudioDecodeSession::readLoop(SampleSource& source, bool progress) {
  const auto stride = static_cast<std::size_t>(source.channels());
  std::size_t blockFrames = std::min(kBlockFrames, SampleSource::kMaxSamples / stride);
  // At its own pace the frames go out within some 20 ms of their time.
  if (realtime_)
    blockFrames = std::clamp<std::size_t>(static_cast<std::size_t>(source.sampleRate() / 50), 1, blockFrames);
  const bool bounded = source.samplesBounded();
  // A channel's stages that work in blocks (the clipper's level, a shift
  // found) come out as in its mono decode only when fed the blocks a mono
  // input is read in: where a read holds fewer frames (many channels share
  // it), the frames are gathered to such blocks first.
  const std::size_t monoBlock = monoBlockFrames(source);
  stageFrames_ = stride > 1 && blockFrames < monoBlock ? monoBlock : 0;
  stagedFrames_ = 0;
  if (stageFrames_ > 0) {
    if (pcm16_) {
      staged16_.assign(stageFrames_ * stride, 0);
    } else {
      staged_.assign(stageFrames_ * stride, 0.0f);
    }
  }
  framesRead_ = 0;
  pace_.start();
  progressShown_ = false;
  lastProgressNanos_ = nowNanos();
  while (!stopRequested()) {
    // 16-bit PCM where the source holds it, without a copy.
    const std::int16_t* pcm = interleaved16_.data();
    std::size_t count = 0;
    if (pcm16_) {
      pcm = source.nextFrames16(interleaved16_.data(), blockFrames, count);
    } else {
      count = source.readFrames(interleaved_.data(), blockFrames);
    }
    reportNotices(source);
    if (count == 0) {
      if (source.ended() || source.failed()) break;
      // A live input that is quiet: the outputs' clients are served still.
      outputs_.service();
      continue;
    }
    if (pcm16_) {
      feedRead(pcm, count, stride, bounded);
    } else {
      feedRead(interleaved_.data(), count, stride, bounded);
    }
    framesRead_ += static_cast<std::int64_t>(count);
    outputs_.service();
    if (realtime_) pace_.waitFor(static_cast<double>(framesRead_) / source.sampleRate(), outputs_.idleService());
    if (!checkLogs()) return false;
    reportLevels(source);
    if (progress) showProgress(false);
  }
  // What was read is worked off to its end, also before an error line.
  if (pcm16_) {
    feedStaged(staged16_.data(), stride, bounded);
  } else {
    feedStaged(staged_.data(), stride, bounded);
  }
  if (useLanes_) {
    lanes_.finish();
  } else {
    for (const auto& decoder : decoders_) decoder->receiver().finish();
  }
  if (progress) showProgress(true);
  return true;
}

int AudioDecodeSession::finish(const DecodeOptions& options, SampleSource& source) {
  outputs_.service();
  outputs_.settle();
  forInput_.done();
  if (!checkLogs()) return 1;
  if (source.failed()) {
    for (const auto& decoder : decoders_) decoder->log().flush();
    console_.line("quorvel-decode: " + source.error());
    return 1;
  }
  streamClock_.setPositionTicks(static_cast<std::uint64_t>(decoders_.front()->receiver().positionTicks()));
  int status = 0;
  Fx25Counters fx25;
  for (const auto& decoder : decoders_) {
    const int end = decoder->endLog(options, source.hasEnd());
    if (end == 1) outputFailed_ = true;
    status = std::max(status, end);
    fx25 += decoder->receiver().fx25Counters();
  }
  if (const std::string summary = fx25SummaryLine(fx25); !summary.empty()) console_.line(summary);
  return status;
}

}  // namespace quorvel
