#include "decode/decode_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

DecodeCommand parse(std::vector<const char*> args) {
  args.insert(args.begin(), "quorvel-decode");
  return parseDecodeArgs(static_cast<int>(args.size()), args.data());
}

TEST(DecodeOptions, ChainsDefaultByModeUnlessGiven) {
  struct Case {
    std::vector<const char*> args;
    int chains;
  };
  const Case kCases[] = {
      {{"x.wav"}, kFollowingChain},
      {{"-m", "1", "x.wav"}, 3},
      {{"-m", "1", "--chains", "auto", "x.wav"}, kFollowingChain},
      {{"-m", "2", "x.wav"}, 5},
      {{"--chains", "1", "-m", "2", "x.wav"}, 1},
      {{"-m", "2", "--chains", "3", "x.wav"}, 3},
  };
  for (const Case& c : kCases) {
    std::string name;
    for (const char* a : c.args) name += std::string(a) + " ";
    SCOPED_TRACE(name);
    const DecodeCommand command = parse(c.args);
    ASSERT_EQ(command.action, DecodeCommand::Action::kRun) << command.error;
    EXPECT_EQ(command.options.chains, c.chains);
  }
}

}  // namespace
