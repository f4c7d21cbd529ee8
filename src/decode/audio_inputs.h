#pragma once

#include "decode/decode_options.h"

namespace quorvel {

// quorvel-decode on audio input: opens each input the options name (the
// files in turn, or the sound card, or the UDP stream) and decodes it, a run
// of its own into the same log. A bad input gets its error line and the
// next one is decoded; a log that cannot be written, or a stop request,
// ends it all. The exit status: 1 when any input failed, else 0.
int decodeAudioInputs(const DecodeOptions& options);

}  // namespace quorvel
