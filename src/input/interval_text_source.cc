#include "input/interval_text_source.h"

#include <cerrno>
#include <cstring>

#include "platform/stop_signals.h"

namespace quorvel {

namespace {

// Enough of a bad line to recognise it in the error message.
constexpr std::size_t kShownChars = 40;

}  // namespace

IntervalTextSource::IntervalTextSource(const std::string& name) : displayName_(name == "-" ? "stdin" : name) {
  const int error = file_.open(name);
  if (error != 0) {
    failure_ = (error == EISDIR ? "cannot read " : "cannot open ") + name + ": " + std::strerror(error);
    ended_ = true;
  }
}

void IntervalTextSource::fail(std::string_view reason) {
  failure_ = displayName_ + ":" + std::to_string(line_) + ": ";
  failure_ += reason;
  ended_ = true;
}

bool IntervalTextSource::refill() {
  blockPos_ = 0;
  blockUsed_ = 0;
  for (;;) {
    int error = service_ != nullptr ? file_.waitReadable(*service_) : 0;
    const long n = error == 0 ? file_.read(block_.data(), block_.size(), error) : -1;
    if (n > 0) {
      blockUsed_ = static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) return false;  // end of the input
    // A stop signal interrupts a blocked read: an orderly end, not a failure.
    if (error == EINTR) {
      if (stopRequested()) return false;
      continue;
    }
    failure_ = "cannot read " + displayName_ + ": " + std::strerror(error);
    ended_ = true;
    return false;
  }
}

bool IntervalTextSource::finishLine(std::uint32_t& value) {
  const bool number = sawDigits_ && !bad_ && !tooLarge_;
  const std::size_t first = lineText_.find_first_not_of(" \t");
  lineText_ = first == std::string::npos ? std::string()
                                         : lineText_.substr(first, lineText_.find_last_not_of(" \t") - first + 1);
  if (bad_) {
    fail("'" + lineText_ + "' is not an interval in ticks (a number from 0 to 65535)");
  } else if (tooLarge_) {
    fail(lineText_ + " is above 65535, the largest interval");
  }
  value = value_;
  lineText_.clear();
  value_ = 0;
  sawDigits_ = afterNumber_ = inComment_ = bad_ = tooLarge_ = false;
  return number;
}

std::size_t IntervalTextSource::read(Tick* out, std::size_t capacity) {
  std::size_t count = 0;
  while (count < capacity && !ended_) {
    // What has arrived goes out before waiting for more.
    if (blockPos_ == blockUsed_ && count > 0) break;
    // A stop is looked at before every refill, so an input that never
    // blocks (a line that never ends) cannot hold it off.
    if (blockPos_ == blockUsed_ && stopRequested()) break;
    if (blockPos_ == blockUsed_ && !refill()) {
      // The last line may lack its line end.
      std::uint32_t value = 0;
      if (!ended_ && finishLine(value)) out[count++] = static_cast<Tick>(value);
      ended_ = true;
      break;
    }
    const char c = block_[blockPos_++];
    if (c == '\n') {
      std::uint32_t value = 0;
      if (finishLine(value)) out[count++] = static_cast<Tick>(value);
      if (!ended_) ++line_;
      continue;
    }
    if (inComment_) continue;
    if (c == '#') {
      inComment_ = true;
      continue;
    }
    if (c != '\r' && lineText_.size() < kShownChars) {
      const auto u = static_cast<unsigned char>(c);
      lineText_.push_back(u >= 0x20 && u < 0x7F ? c : '?');
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      if (sawDigits_) afterNumber_ = true;
    } else if (c >= '0' && c <= '9') {
      if (afterNumber_) bad_ = true;  // two numbers on one line
      sawDigits_ = true;
      value_ = value_ * 10 + static_cast<std::uint32_t>(c - '0');
      // Capped, so a long run of digits cannot overflow.
      if (value_ > 65535) {
        tooLarge_ = true;
        value_ = 65536;
      }
    } else {
      bad_ = true;
    }
    // Nothing later on a bad line can mend it, and the message shows only
    // its start: it fails here, also when its end never comes.
    if ((bad_ || tooLarge_) && lineText_.size() >= kShownChars) {
      std::uint32_t ignored = 0;
      finishLine(ignored);
    }
  }
  return count;
}

}  // namespace quorvel
