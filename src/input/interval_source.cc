#include "input/interval_source.h"

#include "input/interval_text_source.h"
#include "input/serial_interval_source.h"

namespace quorvel {

std::unique_ptr<IntervalSource> openIntervalSource(IntervalInput input, const std::string& name) {
  if (input == IntervalInput::kSerial) return std::make_unique<SerialIntervalSource>(name);
  return std::make_unique<IntervalTextSource>(name);
}

}  // namespace quorvel
