// quorvel-decode: the receiver driven from the command line. See --help.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "decode/audio_inputs.h"
#include "decode/decode_options.h"
#include "decode/decode_session.h"
#include "dsp/kernels.h"
#include "log/clock.h"
#include "log/log_file.h"
#include "platform/stop_signals.h"

using namespace quorvel;

int main(int argc, char** argv) {
  const DecodeCommand command = parseDecodeArgs(argc, argv);
  if (const int status = answerCommandLine(command.line, "quorvel-decode"); status >= 0) return status;
  // The signal kernels QUORVEL_KERNELS names, before any stage runs; a
  // level that is not there is a usage error.
  std::string kernelError;
  const Kernels* table = kernelsFromSetting(std::getenv("QUORVEL_KERNELS"), kernelError);
  if (table == nullptr) {
    std::fprintf(stderr, "quorvel-decode: %s\n", kernelError.c_str());
    return 2;
  }
  setKernels(*table);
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
