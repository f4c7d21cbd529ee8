// quorvel-decode: the receiver driven from the command line. See --help.
#include "decode/audio_inputs.h"
#include "decode/decode_options.h"
#include "decode/decode_session.h"
#include "log/clock.h"
#include "log/log_file.h"
#include "platform/stop_signals.h"

using namespace quorvel;

int main(int argc, char** argv) {
  const DecodeCommand command = parseDecodeArgs(argc, argv);
  if (const int status = answerCommandLine(command.line, "quorvel-decode"); status >= 0) return status;
  installStopSignals();
  const DecodeOptions& options = command.options;
  if (isAudioInput(options.input)) return decodeAudioInputs(options);
  const auto source = openIntervalSource(command.options);
  // Stopped while the input was still opening (a FIFO waits for its
  // writer): nothing was read and no log opened, so there is nothing to end.
  if (stopRequested()) return 0;
  static DecodeSession session(posixLogFiles(), systemClock(), stderrLines());
  return session.run(command.options, *source);
}
