#pragma once

#include <string_view>

#include "core/overload_report.h"

namespace quorvel {

// Where a tool's console lines go (stderr in the programs): the overload
// lines of the receiver and the notices and error lines of the run.
class ConsoleLines : public OverloadReport {
 public:
  virtual void line(std::string_view text) = 0;
  void overload(std::string_view text) override { line(text); }
};

}  // namespace quorvel
