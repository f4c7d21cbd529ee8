/*
 * Files each line under a hash of its text in a fixed table of slots, then sends it or only counts
 * it. line() finds or claims the slot, tellHeld() turns a count into one sentence, and send() puts
 * the prefix in front. No timer runs: counts come out only from inside line() and finish(), so
 * finish() has to be the last call or the remaining counts are lost.
 */
#include "log/console_floods.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace quorvel {

namespace {

// FNV-1a over the characters that are not digits; never 0 (a free slot).
std::uint64_t shapeOf(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (char c : text) {
    // Digits are skipped, not replaced by a mark, so "5 lost" and "12 lost" share one shape.
    if (c >= '0' && c <= '9') continue;
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  return hash == 0 ? 1 : hash;
}

}  // namespace

ConsoleFloods::ConsoleFloods(ConsoleLines& out, std::string_view program, std::int64_t (*nowMs)())
    : out_(out), nowMs_(nowMs) {
  const std::string prefix = std::string(program) + ": ";
  prefixSize_ = std::min(prefix.size(), prefix_.size());
  std::copy_n(prefix.data(), prefixSize_, prefix_.data());
}

std::int64_t ConsoleFloods::steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void ConsoleFloods::send(std::string_view text) {
  const std::string_view prefix(prefix_.data(), prefixSize_);
  if (text.substr(0, prefix.size()) == prefix) {
    out_.line(text);
    return;
  }
  std::copy_n(prefix.data(), prefix.size(), buffer_.data());
  // A text that needs the prefix is cut to what the buffer has left; one that already has it goes
  // out whole.
  const std::size_t rest = std::min(text.size(), buffer_.size() - prefix.size());
  std::copy_n(text.data(), rest, buffer_.data() + prefix.size());
  out_.line(std::string_view(buffer_.data(), prefix.size() + rest));
}

void ConsoleFloods::tellHeld(Kind& kind, std::int64_t now) {
  kind.summaryMs = now;
  if (kind.held == 0) return;
  const std::string_view prefix(prefix_.data(), prefixSize_);
  std::string_view last(kind.lastHeld.data(), kind.lastHeldSize);
  // send() puts the prefix before the whole sentence, so the quoted line gives up its own.
  if (last.substr(0, prefix.size()) == prefix) last.remove_prefix(prefix.size());
  send(std::to_string(kind.held) + (kind.held == 1 ? " more line" : " more lines") +
       " like this one left out: " + std::string(last));
  kind.held = 0;
}

void ConsoleFloods::line(std::string_view text) {
  const std::int64_t now = nowMs_();
  const std::uint64_t shape = shapeOf(text);
  Kind* kind = nullptr;
  Kind* quietest = &kinds_[0];
  for (Kind& k : kinds_) {
    if (k.shape == shape) kind = &k;
    // The first free slot wins and stays chosen; only a full table falls back to the smallest
    // lastMs.
    if (quietest->shape != 0 && (k.shape == 0 || k.lastMs < quietest->lastMs)) quietest = &k;
  }
  if (kind == nullptr) {
    // The slot is about to be overwritten, so its held count must go out first.
    if (quietest->shape != 0) tellHeld(*quietest, now);
    kind = quietest;
    kind->shape = shape;
    kind->shown = 0;
    kind->held = 0;
  } else if (now - kind->lastMs >= kQuietMs) {
    // The episode before has ended.
    tellHeld(*kind, now);
    kind->shown = 0;
  }
  kind->lastMs = now;
  if (kind->shown < kShownLines) {
    ++kind->shown;
    kind->summaryMs = now;
    send(text);
    return;
  }
  ++kind->held;
  kind->lastHeldSize = std::min(text.size(), kind->lastHeld.size());
  std::copy_n(text.data(), kind->lastHeldSize, kind->lastHeld.data());
  // With a line every 100 ms from 0, ten go out up to 900; those from 1000 to 10900 are held, and
  // the last of them triggers "100 more lines".
  if (now - kind->summaryMs >= kSummaryMs) tellHeld(*kind, now);
}

void ConsoleFloods::finish() {
  const std::int64_t now = nowMs_();
  for (Kind& k : kinds_) {
    if (k.shape != 0) tellHeld(k, now);
  }
}

}  // namespace quorvel
