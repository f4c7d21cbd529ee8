#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "input/interval_source.h"
#include "platform/input_file.h"

namespace quorvel {

// An interval file: one interval in ticks per line, a decimal number from 0
// to 65535, blanks around it allowed; blank lines and everything from "#"
// to the end of a line are ignored; CR LF line ends are accepted. The first
// line that is anything else ends the input with a failure naming the file
// and the line. Read in fixed blocks, never whole; read() returns what has
// arrived, so a pipe is decoded as it is written.
class IntervalTextSource final : public IntervalSource {
 public:
  // name: a path, or "-" for standard input (reported as "stdin"). Check
  // failure() after construction: a file that cannot be opened sets it.
  explicit IntervalTextSource(const std::string& name);

  std::size_t read(Tick* out, std::size_t capacity) override;
  std::string_view failure() const override { return failure_; }
  void serveWhileWaiting(IdleService* service) override { service_ = service; }
  bool hasEnd() const override { return file_.regular(); }

  // Lines read so far (the one being parsed included).
  std::uint64_t lineNumber() const { return line_; }

 private:
  bool refill();
  // Ends the current line: true and the value when it held a number.
  bool finishLine(std::uint32_t& value);
  void fail(std::string_view reason);

  InputFile file_;
  IdleService* service_ = nullptr;
  std::string displayName_;
  bool ended_ = false;
  std::string failure_;
  std::array<char, 65536> block_{};
  std::size_t blockUsed_ = 0;
  std::size_t blockPos_ = 0;
  std::uint64_t line_ = 1;
  // The line being parsed: its text up to a limit (for the error message),
  // the value of its digits and what has been seen.
  std::string lineText_;
  std::uint32_t value_ = 0;
  bool sawDigits_ = false;
  bool afterNumber_ = false;  // blanks after the digits
  bool inComment_ = false;
  bool bad_ = false;  // anything else: the line is not an interval
  bool tooLarge_ = false;
};

}  // namespace quorvel
