/*
 * Collects text in buffer_ and hands it to the file through drain(), which runs when the buffer is
 * full, at flush() and at close(). fail() records the error number and builds the message; from
 * then on drain() throws the text away instead of writing it, until open() clears the error. The
 * writers therefore need no checks of their own, and the result of flush() or close() tells the
 * owner.
 */
#include "log/log_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quorvel {

bool LogStream::open(std::string_view name) {
  used_ = 0;
  error_ = 0;
  messageLength_ = 0;
  // Even a name that is too long is kept, cut, because fail() shows it.
  nameLength_ = std::min(name.size(), kMaxPathLength);
  std::copy_n(name.begin(), nameLength_, name_.begin());
  name_[nameLength_] = '\0';
  if (name.size() > kMaxPathLength) {
    fail("cannot open log", ENAMETOOLONG);
    return false;
  }
  // The file calls take a C string, so "a", NUL, "b" would open "a".
  if (name.find('\0') != std::string_view::npos) {
    fail("cannot open log", EINVAL);
    return false;
  }
  if (name == kConsoleName) {
    file_ = files_->console();
    return true;
  }
  int error = 0;
  // A failed look-up only means "not found": the file is created new.
  if (files_->exists(name_.data())) {
    file_ = files_->openAppend(name_.data(), error);
  } else {
    file_ = files_->create(name_.data(), error);
  }
  if (file_ == nullptr) {
    // failed() tests for a non-zero number, so a null file without an errno still needs one.
    fail("cannot open log", error != 0 ? error : EIO);
    return false;
  }
  return true;
}

void LogStream::writeInt(std::int32_t value, std::uint16_t width) {
  // Widened so that the most negative value has a magnitude too.
  std::int64_t magnitude = value;
  const bool negative = magnitude < 0;
  if (negative) magnitude = -magnitude;
  // The longest value, -2147483648, takes 11 characters.
  std::array<char, 12> digits{};
  std::size_t count = 0;
  // Digits come out lowest first and are written backwards: -42 in width 5 is stored as "24-",
  // padded with two blanks and written as "  -42". The loop runs once even for 0, and a number
  // wider than width is not cut.
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) digits[count++] = '-';
  for (std::size_t pad = count; pad < width; ++pad) writeChar(' ');
  while (count > 0) writeChar(digits[--count]);
}

void LogStream::twoDigits(int value) {
  // Right-aligned in two characters, a leading blank turned into "0".
  writeChar(static_cast<char>('0' + (value / 10) % 10));
  writeChar(static_cast<char>('0' + value % 10));
}

void LogStream::writeDate() {
  const CalendarDate date = clock_->date();
  writeInt(date.year, 4);
  writeChar('-');
  twoDigits(date.month);
  writeChar('-');
  twoDigits(date.day);
}

void LogStream::writeTime() {
  const TimeOfDay time = clock_->timeOfDay();
  twoDigits(time.hours);
  writeChar(':');
  twoDigits(time.minutes);
  writeChar(':');
  twoDigits(time.seconds);
}

void LogStream::drain() {
  if (file_ != nullptr && error_ == 0 && used_ > 0) {
    const int error = file_->write(buffer_.data(), used_);
    if (error != 0) fail("cannot write log", error);
  }
  // Emptied after a failure too: writeChar() relies on drain() making room and would otherwise
  // write past the buffer.
  used_ = 0;
}

bool LogStream::flush() {
  drain();
  // Marked here and not in drain(), since a full buffer may end in the middle of a line.
  if (file_ != nullptr && error_ == 0) file_->recordsEnd();
  return error_ == 0;
}

bool LogStream::close() {
  drain();
  if (file_ != nullptr) {
    const int error = file_->close();
    // An earlier write error is kept, as it came first; the file is closed and let go either way.
    if (error != 0 && error_ == 0) fail("cannot close log", error);
    file_ = nullptr;
  }
  return error_ == 0;
}

void LogStream::fail(std::string_view what, int error) {
  error_ = error;
  // The console is standard output, which a caller may have closed or
  // redirected: say so rather than name a file "con".
  std::string_view shown = nameLength_ == 0 ? kConsoleName : name();
  if (shown == kConsoleName) shown = "con (standard output)";
  const int n = std::snprintf(message_.data(), message_.size(), "%.*s %.*s: %s", static_cast<int>(what.size()),
                              what.data(), static_cast<int>(shown.size()), shown.data(), std::strerror(error));
  // snprintf returns the length it wanted, which for a cut message is more than the array holds.
  messageLength_ = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), message_.size() - 1);
}

}  // namespace quorvel
