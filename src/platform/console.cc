#include "platform/console.h"

#include <cstring>

namespace quorvel {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool Console::fail(ConsoleError error, int errorNumber) {
  // Keeps the first error, so a follow-up failure cannot hide the cause; the false result lets
  // callers return this call directly.
  if (error_ == ConsoleError::kNone) {
    error_ = error;
    errorNumber_ = errorNumber;
  }
  return false;
}

bool Console::failInput(int result) {
  // kEnd is negative and so cannot clash with an errno value.
  return result == kEnd ? fail(ConsoleError::kEndOfInput, 0) : fail(ConsoleError::kRead, result);
}

bool Console::clearScreen() {
  if (failed()) return false;
  const int error = clearBytes();
  return error == 0 || fail(ConsoleError::kWrite, error);
}

bool Console::writeText(std::string_view text) {
  if (failed()) return false;
  const int error = writeBytes(text);
  return error == 0 || fail(ConsoleError::kWrite, error);
}

// value is written only on success.
bool Console::readInt(std::int16_t& value) {
  if (failed()) return false;
  std::string line;
  std::size_t start = 0;
  // Blanks and line ends before the number are skipped: an empty line does
  // not end the read.
  for (;;) {
    const int result = readLine(line);
    if (result != 0) return failInput(result);
    while (start < line.size() && isBlank(line[start])) ++start;
    if (start < line.size()) break;
    // After a line of three blanks start is 3; kept, it would make a following "42" look empty.
    start = 0;
  }
  std::size_t end = start;
  while (end < line.size() && !isBlank(line[end])) ++end;
  answer_.assign(line, start, end - start);

  std::size_t i = 0;
  // answer_ has at least one character here, since the loop ends only at a non-blank.
  const bool negative = answer_[0] == '-';
  if (answer_[0] == '-' || answer_[0] == '+') i = 1;
  // A sign with nothing after it is not a number.
  if (i == answer_.size()) return fail(ConsoleError::kNotANumber, 0);
  // Accumulates no further than just past the range, so any digit count is safe.
  std::int32_t magnitude = 0;
  for (; i < answer_.size(); ++i) {
    const char c = answer_[i];
    if (c < '0' || c > '9') return fail(ConsoleError::kNotANumber, 0);
    // The largest value reached is 32768 * 10 + 9 = 327689, which fits. Further digits no longer
    // count but are still checked, so "99999x" is not a number rather than out of range.
    if (magnitude <= 32768) magnitude = magnitude * 10 + (c - '0');
  }
  const std::int32_t signedValue = negative ? -magnitude : magnitude;
  // The sign is applied first, so "-32768" passes while "32768" does not.
  if (signedValue < INT16_MIN || signedValue > INT16_MAX) {
    return fail(ConsoleError::kOutOfRange, 0);
  }
  value = static_cast<std::int16_t>(signedValue);
  return true;
}

bool Console::readText(std::size_t maxLength, std::string& text) {
  if (failed()) return false;
  std::string line;
  const int result = readLine(line);
  if (result != 0) return failInput(result);
  // The cut counts bytes, so it can split a UTF-8 character.
  if (line.size() > maxLength) line.resize(maxLength);
  text = std::move(line);
  return true;
}

bool Console::readKey(int& key) {
  if (failed()) return false;
  const int result = readKeyCode(key);
  return result == 0 || failInput(result);
}

bool Console::keyWaiting() {
  if (failed()) return false;
  bool waiting = false;
  const int error = pollKey(waiting);
  // False here means failure as well as no key; failed() tells them apart.
  if (error != 0) return fail(ConsoleError::kRead, error);
  return waiting;
}

void Console::waitForKeyOr(int wakeFd, IdleService* service) {
  if (failed()) return;
  // A negative wakeFd means there is no descriptor to wake the sleep, so the shorter limit
  // applies.
  const int error = waitReadable(wakeFd, service, wakeFd < 0 ? kIdleWaitMs : kWakeWaitMs);
  if (error != 0) fail(ConsoleError::kRead, error);
}

std::string Console::errorMessage() const {
  // The offending answer is shown, cut so that the report stays one line.
  std::string shown = answer_.size() > 40 ? answer_.substr(0, 40) + "..." : answer_;
  switch (error_) {
    case ConsoleError::kNone:
      return {};
    case ConsoleError::kWrite:
      return std::string("cannot write to the console: ") + std::strerror(errorNumber_);
    case ConsoleError::kRead:
      return std::string("cannot read the console: ") + std::strerror(errorNumber_);
    case ConsoleError::kEndOfInput:
      return "the console's input ended before the answer";
    case ConsoleError::kNotANumber:
      return "the answer \"" + shown + "\" is not a number";
    case ConsoleError::kOutOfRange:
      return "the answer \"" + shown + "\" is out of range (-32768 to 32767)";
  }
  return {};
}

}  // namespace quorvel
