#include "decode/chain_merger.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "hdlc/frame_checker.h"
#include "monitor/frame_monitor.h"
#include "core/tick.h"

namespace {

// FNV-1a, 64 bits: distinct frames' texts collide with a chance of 2^-64.
std::uint64_t textHash(std::string_view text) {
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001B3ULL;
  }
  return hash;
}

// A printed frame begins with its time stamp, "HH:MM:SS".
constexpr std::size_t kStampLength = 8;

}  // namespace

int ChainMerger::GroupFile::write(const char* data, std::size_t size) {
  const std::size_t room = text_.size() - length_;
  if (size > room) overflowed_ = true;
  const std::size_t n = std::min(size, room);
  std::copy(data, data + n, text_.begin() + static_cast<std::ptrdiff_t>(length_));
  length_ += n;
  return 0;
}

LogFile* ChainMerger::ChainFiles::refuse(int& error) {
  error = EPERM;
  return nullptr;
}

ChainMerger::ChainMerger() = default;

void ChainMerger::init(LogStream& log, std::uint8_t logBadFrames, double baud) {
  log_ = &log;
  logBadFrames_ = logBadFrames;
  // A frame's text has about one character per byte of the frame; a byte
  // takes 8 bits and a stuffed bit now and then.
  const double bitTicks = static_cast<double>(kTickRate) / baud;
  ticksPerCharacter_ = 8.0 * 1.25 * bitTicks;
  // The chains find the same closing flag within a bit or two of each
  // other; they take turns over at most 32 bit periods of audio.
  sameMomentTicks_ = static_cast<std::int64_t>(16.0 * bitTicks);
  holdTicks_ = static_cast<std::int64_t>(64.0 * bitTicks);
  for (ChainFiles& files : files_) files.group.clear();
  for (Pending& p : pending_) p.active = false;
  anyPending_ = false;
  recent_ = {};
  recentNext_ = 0;
  good_ = 0;
  crcErrors_ = 0;
}

bool ChainMerger::seen(std::uint64_t hash, std::int64_t ticks, std::int64_t window) const {
  return std::any_of(recent_.begin(), recent_.end(), [&](const Recent& r) {
    return r.used && r.hash == hash && ticks - r.ticks <= window && r.ticks - ticks <= window;
  });
}

void ChainMerger::remember(std::uint64_t hash, std::int64_t ticks, bool good) {
  recent_[recentNext_] = Recent{hash, ticks, true, good};
  recentNext_ = (recentNext_ + 1) % recent_.size();
}

void ChainMerger::passOnBad(Pending& pending) {
  pending.active = false;
  remember(pending.hash, pending.ticks, false);
  ++crcErrors_;
  if (logBadFrames_ != 0) {
    log_->writeText({pending.text.data(), pending.length});
    log_->flush();
  }
}

void ChainMerger::updateAnyPending() {
  anyPending_ = std::any_of(pending_.begin(), pending_.end(), [](const Pending& p) { return p.active; });
}

void ChainMerger::collectPrinted(std::size_t chain, std::int64_t ticks) {
  // Bad frames held long enough go first, so the log stays in time order.
  for (Pending& p : pending_) {
    if (p.active && ticks - p.ticks > holdTicks_) passOnBad(p);
  }
  GroupFile& group = files_[chain].group;
  const std::string_view text = group.text();
  if (text.empty()) {
    updateAnyPending();
    return;
  }
  const std::string_view body = text.size() > kStampLength ? text.substr(kStampLength) : text;
  const std::uint64_t hash = textHash(body);
  const auto window = static_cast<std::int64_t>(static_cast<double>(text.size()) * ticksPerCharacter_);
  const bool bad = text.find(FrameChecker<FrameMonitor>::kCrcFailedLine) != std::string_view::npos;
  if (!bad) {
    // Failed copies of this frame from the other chains are dropped.
    for (Pending& p : pending_) {
      if (p.active && std::llabs(p.ticks - ticks) <= sameMomentTicks_) p.active = false;
    }
    if (!seen(hash, ticks, window)) {
      remember(hash, ticks, true);
      ++good_;
      log_->writeText(text);
      log_->flush();
    }
  } else {
    const bool copyOfGood = std::any_of(recent_.begin(), recent_.end(), [&](const Recent& r) {
      return r.used && r.good && std::llabs(r.ticks - ticks) <= sameMomentTicks_;
    });
    bool held = false;
    for (const Pending& p : pending_) held = held || (p.active && p.hash == hash);
    if (!copyOfGood && !held && !seen(hash, ticks, window)) {
      Pending& p = pending_[chain];
      if (p.active) passOnBad(p);
      p.active = true;
      p.hash = hash;
      p.ticks = ticks;
      p.length = text.size();
      std::copy(text.begin(), text.end(), p.text.begin());
    }
  }
  group.clear();
  updateAnyPending();
}

void ChainMerger::finish() {
  // Oldest first.
  while (true) {
    Pending* oldest = nullptr;
    for (Pending& p : pending_) {
      if (p.active && (oldest == nullptr || p.ticks < oldest->ticks)) oldest = &p;
    }
    if (oldest == nullptr) break;
    passOnBad(*oldest);
  }
  anyPending_ = false;
}

RunCounters ChainMerger::counters(std::span<const RunCounters> chains) const {
  std::int32_t dropped = 0;
  for (const RunCounters& c : chains) dropped = std::max(dropped, c.total - c.good - c.crcErrors);
  RunCounters merged{};
  merged.good = good_;
  merged.crcErrors = crcErrors_;
  merged.total = good_ + crcErrors_ + dropped;
  return merged;
}
