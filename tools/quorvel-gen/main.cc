// quorvel-gen: the test-signal generator. See --help.
#include <cstdio>
#include <string>
#include <vector>

#include "signal/afsk_generator.h"

int main(int argc, char** argv) {
  const GenCommand command = parseGenArgs(argc, argv);
  switch (command.action) {
    case GenCommand::Action::kHelp:
      std::fwrite(genHelpText().data(), 1, genHelpText().size(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case GenCommand::Action::kUsageError:
      std::fprintf(stderr, "%s\n", genUsageLine(command.error).c_str());
      return 2;
    case GenCommand::Action::kRun:
      break;
  }
  std::vector<std::string> errors;
  const int status = runGen(command.options, errors);
  for (const std::string& error : errors) std::fprintf(stderr, "quorvel-gen: %s\n", error.c_str());
  return status;
}
