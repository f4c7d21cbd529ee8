// Compiled against the demodulator's view of the sources: the include below
// reaches a folder above it and must not be found.
#include "core/tick.h"
#include PROBE_HEADER

namespace quorvel {

}  // namespace quorvel
