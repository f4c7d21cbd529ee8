/*
 * Merges the frames of several chains by comparing their time spans, and for intact frames also a
 * hash of the bytes. An intact frame goes to out_ at once unless recent_ holds its copy; a failed
 * one waits in pending_ until settled() says that no other chain can still overlap it. What is
 * passed on enters recent_, against which later arrivals are checked, while dropped_ does the same
 * for void buffers that are only counted. init() must come first, as it sets the sink and the flag
 * source, and finish() last, to empty pending_.
 */
#include "receive/chain_merger.h"

#include <algorithm>

#include "core/tick.h"

namespace quorvel {

namespace {

// FNV-1a, 64 bits: distinct frames collide with a chance of 2^-64.
std::uint64_t bytesHash(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  for (std::uint8_t b : bytes) {
    hash ^= b;
    hash *= 0x100000001B3ULL;
  }
  return hash;
}

}  // namespace

void ChainMerger::init(FrameSink& out, std::uint8_t logBadFrames, double baud, const Flags& flags, std::size_t chains) {
  out_ = &out;
  logBadFrames_ = logBadFrames;
  flags_ = &flags;
  chains_ = chains;
  const double bitTicks = static_cast<double>(kTickRate) / baud;
  ticksPerByte_ = 8.0 * bitTicks;
  // The assembler voids a buffer at its 1025th byte; a stuffed bit at most
  // every sixth.
  longestFrameTicks_ = static_cast<std::int64_t>((kMaxFrameBytes + 1) * ticksPerByte_ * 1.2);
  for (Pending& p : pending_) p.active = false;
  recent_ = {};
  recentNext_ = 0;
  dropped_ = {};
  droppedNext_ = 0;
  good_ = 0;
  repaired_ = 0;
  crcErrors_ = 0;
  droppedCount_ = 0;
}

// Counts back from the closing flag by the byte count alone: 30 bytes at 1200 baud reach back 30 *
// 8 / 1200 = 0.2 s.
ChainMerger::Span ChainMerger::spanOf(const Frame& frame) const {
  const auto duration = static_cast<std::int64_t>(static_cast<double>(frame.bytes.size()) * ticksPerByte_);
  return {frame.ticks - duration, frame.ticks};
}

void ChainMerger::frameReceived(const Frame& frame) {
  const std::uint64_t hash = bytesHash(frame.bytes);
  const Span span = spanOf(frame);
  if (frame.fcsOk) {
    goodFrame(frame, hash, span);
  } else {
    badFrame(frame, hash, span);
  }
  // With one chain, or the others past it, a failed frame goes on at once.
  passOnSettled(frame.ticks);
}

void ChainMerger::goodFrame(const Frame& frame, std::uint64_t hash, const Span& span) {
  // Failed copies of this transmission from the other chains are dropped;
  // the failed frames before it go first, so the output stays in time order.
  for (Pending& p : pending_) {
    if (p.active && p.frame.chain != frame.chain && p.span.overlaps(span)) p.active = false;
  }
  // Must follow the loop above: a failed copy still active here could be settled and go out ahead
  // of the intact frame.
  passOnSettled(frame.ticks);
  // Only an intact copy suppresses this frame. A failed copy already passed on does not, and
  // neither does an overlapping frame with other bytes.
  const bool copy = std::any_of(recent_.begin(), recent_.end(), [&](const Recent& r) {
    return r.used && r.good && r.chain != frame.chain && r.hash == hash && r.span.overlaps(span);
  });
  if (copy) return;
  remember(frame.chain, hash, span, true);
  uncountDropped(frame.chain, span);
  ++good_;
  if (frame.repairedBits > 0) ++repaired_;
  out_->frameReceived(frame);
}

void ChainMerger::badFrame(const Frame& frame, std::uint64_t hash, const Span& span) {
  // A copy of a transmission passed on already (intact or failed), or of one
  // held back from another chain.
  const bool passed = std::any_of(recent_.begin(), recent_.end(), [&](const Recent& r) {
    return r.used && r.chain != frame.chain && r.span.overlaps(span);
  });
  const bool held = std::any_of(pending_.begin(), pending_.end(), [&](const Pending& p) {
    return p.active && p.frame.chain != frame.chain && p.span.overlaps(span);
  });
  // Of overlapping failed copies the first to arrive is kept; the bytes are not compared, since
  // damage can differ between chains.
  if (passed || held) return;
  // Frees the slots of settled frames before one is looked for, so that an unsettled frame is
  // pushed out only when all are really taken.
  passOnSettled(frame.ticks);
  // A free slot, or the oldest frame's: it goes on first.
  Pending* slot = &pending_[0];
  for (Pending& p : pending_) {
    if (!p.active) {
      slot = &p;
      break;
    }
    if (p.span.end < slot->span.end) slot = &p;
  }
  Pending& p = *slot;
  if (p.active) passOnBad(p);
  p.active = true;
  p.hash = hash;
  p.span = span;
  std::copy(frame.bytes.begin(), frame.bytes.end(), p.bytes.begin());
  p.frame = frame;
  // The copied Frame still views the caller's bytes, so its span is pointed at the slot's own
  // copy, which lasts as long as the slot is held.
  p.frame.bytes = std::span<const std::uint8_t>(p.bytes.data(), frame.bytes.size());
}

void ChainMerger::frameDropped(const Frame& frame) {
  const Span span = spanOf(frame);
  const auto other = [&](const Recent& r) { return r.used && r.chain != frame.chain && r.span.overlaps(span); };
  const bool known =
      std::any_of(recent_.begin(), recent_.end(), other) || std::any_of(dropped_.begin(), dropped_.end(), other) ||
      std::any_of(pending_.begin(), pending_.end(),
                  [&](const Pending& p) { return p.active && p.frame.chain != frame.chain && p.span.overlaps(span); });
  if (known) return;
  // The hash stays 0 because dropped buffers are matched by chain and time only.
  dropped_[droppedNext_] = Recent{true, false, true, frame.chain, 0, span};
  droppedNext_ = (droppedNext_ + 1) % dropped_.size();
  ++droppedCount_;
}

void ChainMerger::uncountDropped(std::uint8_t chain, const Span& span) {
  for (Recent& d : dropped_) {
    if (d.used && d.counted && d.chain != chain && d.span.overlaps(span)) {
      // The entry stays used, so a later drop of the same transmission by another chain is still
      // recognised, and the cleared mark keeps it from being subtracted twice.
      d.counted = false;
      --droppedCount_;
    }
  }
}

void ChainMerger::remember(std::uint8_t chain, std::uint64_t hash, const Span& span, bool good) {
  recent_[recentNext_] = Recent{true, good, false, chain, hash, span};
  recentNext_ = (recentNext_ + 1) % recent_.size();
}

void ChainMerger::passOnBad(Pending& pending) {
  // Releasing the slot first lets the loop in passOnSettled() move on to the next frame; its bytes
  // stay in place for the sink below.
  pending.active = false;
  remember(pending.frame.chain, pending.hash, pending.span, false);
  uncountDropped(pending.frame.chain, pending.span);
  ++crcErrors_;
  if (logBadFrames_ != 0) out_->frameReceived(pending.frame);
}

bool ChainMerger::settled(const Pending& pending, std::int64_t ticks) const {
  // The time limit keeps a chain that finds no more flags from holding a frame for ever. finish()
  // relies on it too, passing INT64_MAX to settle whatever is left.
  if (ticks - pending.span.end > longestFrameTicks_) return true;
  for (std::size_t chain = 0; chain < chains_; ++chain) {
    // A flag exactly at the end does not count, as spans that touch also overlap.
    if (chain != pending.frame.chain && flags_->lastFlagTicks(chain) <= pending.span.end) return false;
  }
  return true;
}

void ChainMerger::passOnSettled(std::int64_t ticks) {
  while (true) {
    // Each round picks the settled frame that ended first, so several released together go out in
    // time order.
    Pending* oldest = nullptr;
    for (Pending& p : pending_) {
      if (p.active && settled(p, ticks) && (oldest == nullptr || p.span.end < oldest->span.end)) {
        oldest = &p;
      }
    }
    if (oldest == nullptr) return;
    passOnBad(*oldest);
  }
}

void ChainMerger::advance(std::int64_t ticks) { passOnSettled(ticks); }

void ChainMerger::finish() { passOnSettled(INT64_MAX); }

RunCounters ChainMerger::counters(std::span<const RunCounters> chains) const {
  std::int32_t mostDropped = 0;
  // What a chain counted in total beyond good frames and CRC errors is what it dropped: total 12,
  // good 9 and 1 CRC error make 2. If no chain has more and droppedCount_ is 3, only 2 are added
  // to the merged total.
  for (const RunCounters& c : chains) mostDropped = std::max(mostDropped, c.total - c.good - c.crcErrors);
  RunCounters merged{};
  merged.good = good_;
  merged.repaired = repaired_;
  merged.crcErrors = crcErrors_;
  merged.total = good_ + crcErrors_ + std::min(droppedCount_, mostDropped);
  return merged;
}

}  // namespace quorvel
