// quorvel-gen: the test-signal generator. See --help.
#include <cstdio>
#include <string>
#include <vector>

#include "signal/afsk_generator.h"

using namespace quorvel;

int main(int argc, char** argv) {
  const GenCommand command = parseGenArgs(argc, argv);
  if (const int status = answerCommandLine(command.line, "quorvel-gen"); status >= 0) return status;
  std::vector<std::string> errors;
  const int status = runGen(command.options, errors);
  for (const std::string& error : errors) std::fprintf(stderr, "quorvel-gen: %s\n", error.c_str());
  return status;
}
