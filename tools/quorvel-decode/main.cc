// quorvel-decode: the receiver driven from the command line. See --help.
#include <cstdio>
#include <string>

#include "decode/audio_decode_session.h"
#include "audio/audio_reader.h"
#include "decode/decode_options.h"
#include "decode/decode_session.h"
#include "log/clock.h"
#include "log/log_file.h"
#include "platform/stop_signals.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  const DecodeCommand command = parseDecodeArgs(argc, argv);
  if (const int status = answerCommandLine(command.line, "quorvel-decode"); status >= 0) return status;
  installStopSignals();
  const DecodeOptions& options = command.options;
  if (isAudioInput(options.input)) {
    static AudioReader reader;
    reader.setStopCheck(stopRequested);
    if (options.input == InputKind::kRawAudio) {
      reader.openRaw(options.inputName, options.rawRate);
    } else {
      reader.openFile(options.inputName, options.channel);
    }
    // Stopped while the input was still opening (a FIFO waits for its
    // writer): nothing was read and no log opened, so there is nothing to end.
    if (stopRequested()) return 0;
    static AudioDecodeSession session(posixLogFiles(), systemClock(), stderrLines());
    return session.run(options, reader, options.inputName != "-" && stderrIsTerminal());
  }
  const auto source = openIntervalSource(command.options);
  if (stopRequested()) return 0;  // as for audio
  static DecodeSession session(posixLogFiles(), systemClock(), stderrLines());
  return session.run(command.options, *source);
}
