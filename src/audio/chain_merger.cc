/*
 * Merges the printed frames of several chains into one log, so that a frame more than one chain
 * decoded is written and counted once. Each chain prints into its own buffer; collect() then
 * hashes that text, looks for it among the recent ones that all chains share, and logs or discards
 * it. init() must come first, since it sets the log and the time scale.
 */
#include "audio/chain_merger.h"

#include <algorithm>
#include <cerrno>

#include "hdlc/frame_checker.h"
#include "monitor/frame_monitor.h"
#include "run/tick.h"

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
  // What doesn't fit is cut off, and collect() sees only the part kept.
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
  ticksPerCharacter_ = 8.0 * 1.25 / baud * static_cast<double>(kTickRate);
  for (ChainFiles& files : files_) files.group.clear();
  recent_ = {};
  recentNext_ = 0;
  good_ = 0;
  crcErrors_ = 0;
}

void ChainMerger::collect(std::size_t chain, std::int64_t ticks) {
  GroupFile& group = files_[chain].group;
  const std::string_view text = group.text();
  if (text.empty()) return;
  // The stamp is left out of the hash, so copies printed a second apart still match.
  const std::string_view body = text.size() > kStampLength ? text.substr(kStampLength) : text;
  const std::uint64_t hash = textHash(body);
  // At 9600 baud a 96-character text gives 96 * 10 / 9600 = 0.1 s, either way.
  const auto window = static_cast<std::int64_t>(static_cast<double>(text.size()) * ticksPerCharacter_);
  const bool seen = std::any_of(recent_.begin(), recent_.end(), [&](const Recent& r) {
    return r.used && r.hash == hash && ticks - r.ticks <= window && r.ticks - ticks <= window;
  });
  if (!seen) {
    recent_[recentNext_] = Recent{hash, ticks, true};
    recentNext_ = (recentNext_ + 1) % recent_.size();
    const bool bad = text.find(FrameChecker<FrameMonitor>::kCrcFailedLine) != std::string_view::npos;
    if (bad) {
      ++crcErrors_;
    } else {
      ++good_;
    }
    // An unlogged bad frame is still counted and remembered.
    if (!bad || logBadFrames_ != 0) {
      log_->writeText(text);
      log_->flush();
    }
  }
  group.clear();
}

RunCounters ChainMerger::counters(std::span<const RunCounters> chains) const {
  std::int32_t dropped = 0;
  // The largest remainder, not the sum: 2, 5 and 3 give 5.
  for (const RunCounters& c : chains) dropped = std::max(dropped, c.total - c.good - c.crcErrors);
  RunCounters merged{};
  merged.good = good_;
  merged.crcErrors = crcErrors_;
  merged.total = good_ + crcErrors_ + dropped;
  return merged;
}
