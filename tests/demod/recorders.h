#pragma once

// Sinks that record what a demodulator stage hands on.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/overload_report.h"
#include "demod/segment.h"

namespace quorvel {

struct OverloadRecorder : OverloadReport {
  std::vector<std::string> lines;
  void overload(std::string_view line) override { lines.emplace_back(line); }
};

// The discriminator's stretches as (level, duration).
struct SegmentRecorder {
  std::vector<Segment> segments;
  void feedSpan(std::uint8_t level, std::uint32_t from, std::uint32_t to) {
    segments.push_back({level, static_cast<Tick>(to - from)});
  }
};

struct LevelRecorder {
  std::vector<std::uint8_t> levels;
  void feedLevel(std::uint8_t level) { levels.push_back(level); }
};

// The demodulator's output as the decision queue takes it, handed on at
// once: each decision to `next` (void feedLevel(std::uint8_t level)), each
// overload line to `report`. Nothing is held, so it never fills.
template <typename Next>
struct AtOnce {
  Next& next;
  OverloadReport& report;
  bool feedLevel(std::uint8_t level, std::uint32_t) {
    next.feedLevel(level);
    return false;
  }
  void overload(std::string_view line) { report.overload(line); }
  bool nearlyFull() const { return false; }
};

inline bool operator==(const Segment& a, const Segment& b) { return a.level == b.level && a.duration == b.duration; }

inline std::ostream& operator<<(std::ostream& out, const Segment& s) {
  return out << "(" << int{s.level} << ", " << s.duration << ")";
}

}  // namespace quorvel
