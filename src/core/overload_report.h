#pragma once

#include <string_view>

namespace quorvel {

// Where a demodulator stage reports that its window overloaded. The line is
// the stage's own fixed text; the receiver's owner puts it on the console.
class OverloadReport {
 public:
  virtual ~OverloadReport() = default;
  virtual void overload(std::string_view line) = 0;
};

}  // namespace quorvel
