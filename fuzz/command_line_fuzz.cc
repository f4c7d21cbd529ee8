// quorvel-decode's command line: the bytes split at NUL into arguments.
// Every command line parses to a run, help, the version or a usage error with a reason,
// and a run names an input and a mode of the menu.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "decode/decode_options.h"
#include "fuzz_check.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"quorvel-decode"};
  std::string arg;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(arg);
      arg.clear();
    } else {
      arg.push_back(static_cast<char>(data[i]));
    }
  }
  if (!arg.empty()) args.push_back(arg);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  const DecodeCommand command = parseDecodeArgs(static_cast<int>(args.size()), argv.data());
  switch (command.line.action) {
    case CommandLine::Action::kUsageError:
      check(!command.line.text.empty());
      check(!usageLine("quorvel-decode", command.line.text).empty());
      break;
    case CommandLine::Action::kHelp:
    case CommandLine::Action::kVersion:
      check(!command.line.text.empty());
      break;
    case CommandLine::Action::kRun:
      check(command.options.input != InputKind::kNone);
      check(command.options.mode >= 1 && command.options.mode <= 3);
      break;
  }
  return 0;
}
