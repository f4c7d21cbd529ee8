#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "log/console_lines.h"

namespace quorvel {

// Console lines on their way to out, each starting with the program's name
// (added when a line does not already), and held back in floods: lines of
// one kind (the same text but for its digits: "KISS client 127.0.0.1:40312
// connected", an overload line, an odd UDP datagram) that come less than
// kQuietMs apart are one episode, of which the first kShownLines go out;
// the rest are counted, and one line with the count and the last of them
// goes out when the episode ends (a line of that kind after kQuietMs),
// every kSummaryMs while it lasts, and at finish(). A line of another kind
// always goes out. Overload lines come from the receive path: nothing is
// allocated for a line, only for a count's line.
class ConsoleFloods final : public ConsoleLines {
 public:
  static constexpr int kShownLines = 10;
  static constexpr std::int64_t kQuietMs = 1000;
  static constexpr std::int64_t kSummaryMs = 10000;
  static constexpr std::size_t kLineBytes = 512;

  // nowMs: a steady clock in milliseconds (a test gives its own).
  ConsoleFloods(ConsoleLines& out, std::string_view program, std::int64_t (*nowMs)() = steadyMs);

  void line(std::string_view text) override;
  // The count of every episode still held back, one line each.
  void finish();

  static std::int64_t steadyMs();

 private:
  struct Kind {
    std::uint64_t shape = 0;  // hash of the text without its digits; 0: a free slot
    std::int64_t lastMs = 0;
    std::int64_t summaryMs = 0;  // when the held lines were last told
    int shown = 0;               // lines of this episode that went out
    std::uint64_t held = 0;      // lines held back since the last count
    std::array<char, kLineBytes> lastHeld{};
    std::size_t lastHeldSize = 0;
  };

  void tellHeld(Kind& kind, std::int64_t now);
  void send(std::string_view text);

  ConsoleLines& out_;
  std::array<char, 64> prefix_{};
  std::size_t prefixSize_ = 0;
  std::int64_t (*nowMs_)();
  std::array<char, kLineBytes> buffer_{};
  // The kinds seen lately; the one longest quiet gives way to a new one.
  std::array<Kind, 16> kinds_{};
};

}  // namespace quorvel
