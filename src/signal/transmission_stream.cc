/*
 * Turns a sequence of frames into tone phases while holding one frame at a time. FrameReader
 * fetches or makes a frame, LevelPieces codes it into line levels, and the burst turns the levels
 * it holds into phases. The stream's constructor first runs a separate LevelPieces over the whole
 * sequence to count bursts and bits. Playback then draws on pieces_, which the stream and its
 * burst share and which cannot go back, so bursts and times must be asked for in ascending order.
 */
#include "signal/transmission_stream.h"

#include "signal/ax25_frame.h"

namespace quorvel {

bool FrameReader::next(std::vector<std::uint8_t>& frame) {
  if (index_ == sequence_.count_) return false;
  if (sequence_.random_) {
    frame = withFcs(parseFrameText(maker_.nextText(sequence_.minInfo_, sequence_.maxInfo_)).bytes);
  } else {
    frame = sequence_.frames_[index_];
  }
  ++index_;
  return true;
}

LevelPieces::LevelPieces(const FrameSequence& frames, const TransmissionLayout& layout)
    : reader_(frames),
      count_(frames.size()),
      hdlc_{layout.preambleFlags, layout.flagsBetween, layout.trailingFlags, layout.fx25CheckBytes},
      burstPerFrame_(layout.silenceSeconds > 0) {}

bool LevelPieces::next(std::vector<std::uint8_t>& levels, bool& startsBurst) {
  if (!reader_.next(frame_)) return false;
  startsBurst = burstPerFrame_ || index_ == 0;
  ++index_;
  HdlcBitWriter writer;
  // index_ is already one past this frame, so it equals count_ at the last one: of three frames in
  // one burst, only the third, with index_ at 3, ends the burst.
  encodeHdlcFrame(writer, frame_, hdlc_, startsBurst, burstPerFrame_ || index_ == count_);
  levels = nrziLevels(writer.bits(), startsBurst ? 0 : level_);
  // Never empty: at least one flag follows every frame.
  level_ = levels.back();
  return true;
}

AfskSignalStream::AfskSignalStream(const AfskTones& tones, const FrameSequence& frames,
                                   const TransmissionLayout& layout, const AfskOptions& options)
    : layout_(layout), pieces_(frames, layout), starts_(afskBitSeconds(tones, options), options) {
  burst_.tones_ = tones;
  burst_.bitSeconds_ = afskBitSeconds(tones, options);
  burst_.pieces_ = &pieces_;
  burst_.startPhase_ = options.startPhaseCycles;
  // The length first, for the number of samples: the bursts laid out as
  // they will be sent.
  LevelPieces lengths(frames, layout);
  BurstStarts starts(burst_.bitSeconds_, options);
  std::vector<std::uint8_t> levels;
  bool startsBurst = false;
  double start = 0;
  std::size_t bits = 0;
  while (lengths.next(levels, startsBurst)) {
    if (startsBurst) {
      start = starts.next(bits);
      bits = 0;
      ++burstCount_;
    }
    bits += levels.size();
  }
  if (burstCount_ > 0) durationSeconds_ = start + burst_.bitSeconds_ * static_cast<double>(bits);
  onlyBurstBits_ = bits;
}

void AfskSignalStream::begin() {
  // Must come before bitCount_ is set below: BurstStarts is given the length of the burst just
  // ended, 0 before the first.
  start_ = starts_.next(burst_.bitCount_);
  ++current_;
  bool startsBurst = false;
  pieces_.next(burst_.levels_, startsBurst);
  assert(startsBurst);
  // Without silence the levels held are only the burst's first frame, so its full length has to
  // come from the constructor's pass.
  burst_.bitCount_ = layout_.silenceSeconds > 0 ? burst_.levels_.size() : onlyBurstBits_;
  burst_.first_ = 0;
  burst_.hold(burst_.startPhase_);
}

void AfskSignalStream::Burst::hold(double phase) {
  phases_.clear();
  phases_.push_back(phase);
  for (std::uint8_t level : levels_) {
    phase += hz(level) * bitSeconds_;
    phases_.push_back(phase);
  }
}

void AfskSignalStream::Burst::advance() {
  // Counts the old frame's bits while levels_ still holds them; likewise the end phase is copied
  // out because hold() clears phases_.
  first_ += levels_.size();
  const double phase = phases_.back();
  bool startsBurst = false;
  pieces_->next(levels_, startsBurst);
  assert(!startsBurst);
  hold(phase);
}

double AfskSignalStream::Burst::phaseBeyondFrame(double t) {
  if (bitCount_ == 0 || t <= 0) return startPhase_;
  if (t >= durationSeconds()) {
    while (first_ + levels_.size() < bitCount_) advance();
    return phases_.back();
  }
  // Rounding in the division can give bitCount_ for a t just short of the end; the cap keeps the
  // loop below from looking for a bit past the burst.
  const auto bit = std::min(static_cast<std::size_t>(t / bitSeconds_), bitCount_ - 1);
  while (bit >= first_ + levels_.size()) advance();
  return phaseInFrame(bit, t);
}

}  // namespace quorvel
