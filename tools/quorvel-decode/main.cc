// quorvel-decode: the receiver driven from the command line. See --help.
#include <algorithm>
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
  // The outputs before any input, for the whole run: clients can connect
  // before the audio is there and stay across the inputs.
  FrameOutputs& outputs = programOutputs();
  if (!openDecodeOutputs(outputs, options, stderrLines())) return 1;
  if (options.waitClient && !waitForFirstClient(outputs, stderrLines())) {
    outputs.close();
    return 0;
  }
  int status = 0;
  if (isAudioInput(options.input)) {
    status = decodeAudioInputs(options);
  } else {
    const auto source = openIntervalSource(command.options);
    static DecodeSession session(posixLogFiles(), systemClock(), stderrLines(), outputs);
    // Stopped while the input was still opening: nothing was read and no
    // log opened, so there is nothing to end.
    if (!stopRequested()) status = session.run(command.options, *source);
  }
  // What is still queued for the clients goes out first; a file output
  // that fails only now still has its line.
  const bool failedBefore = outputs.failed();
  outputs.close();
  if (!failedBefore && outputs.failed()) {
    stderrLines().line("quorvel-decode: " + outputs.error());
    status = std::max(status, 1);
  }
  stderrLines().finish();
  return status;
}
