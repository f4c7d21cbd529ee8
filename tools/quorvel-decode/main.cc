// quorvel-decode: the receiver driven from the command line. See --help.
#include <cstdio>
#include <string>

#include "decode/decode_options.h"
#include "decode/decode_session.h"
#include "platform/clock.h"
#include "platform/log_file.h"
#include "platform/stop_signals.h"

int main(int argc, char** argv) {
  const DecodeCommand command = parseDecodeArgs(argc, argv);
  switch (command.action) {
    case DecodeCommand::Action::kHelp:
      std::fwrite(decodeHelpText().data(), 1, decodeHelpText().size(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case DecodeCommand::Action::kUsageError:
      stderrLines().line(decodeUsageLine(command.error));
      return 2;
    case DecodeCommand::Action::kRun:
      break;
  }
  installStopSignals();
  const auto source = openIntervalSource(command.options);
  static DecodeSession session(posixLogFiles(), systemClock(), stderrLines());
  return session.run(command.options, *source);
}
