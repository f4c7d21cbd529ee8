// quorvel-gen: the test-signal generator. See --help.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dsp/kernels.h"
#include "signal/afsk_generator.h"

using namespace quorvel;

int main(int argc, char** argv) {
  const GenCommand command = parseGenArgs(argc, argv);
  if (const int status = answerCommandLine(command.line, "quorvel-gen"); status >= 0) return status;
  // The signal kernels QUORVEL_KERNELS names, before any stage runs; a
  // level that is not there is a usage error.
  std::string kernelError;
  const Kernels* table = kernelsFromSetting(std::getenv("QUORVEL_KERNELS"), kernelError);
  if (table == nullptr) {
    std::fprintf(stderr, "quorvel-gen: %s\n", kernelError.c_str());
    return 2;
  }
  setKernels(*table);
  std::vector<std::string> errors;
  const int status = runGen(command.options, errors);
  for (const std::string& error : errors) std::fprintf(stderr, "quorvel-gen: %s\n", error.c_str());
  return status;
}
