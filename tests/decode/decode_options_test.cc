/*
 * Runs argument lists through parseDecodeArgs in-process and checks the options that come out,
 * with no input opened or decoded. Both tests walk a table, and a row that does not parse to kRun
 * ends its test there, showing the parser's text.
 */
#include "decode/decode_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {

namespace {

// Takes the list by value, so putting the program's name in front, where argv[0] belongs, leaves
// the caller's row unchanged for later use.
DecodeCommand parse(std::vector<const char*> args) {
  args.insert(args.begin(), "quorvel-decode");
  return parseDecodeArgs(static_cast<int>(args.size()), args.data());
}

std::string joined(const std::vector<const char*>& args) {
  std::string text;
  for (const char* a : args) text += std::string(a) + " ";
  return text;
}

TEST(DecodeOptions, ChainsDefaultByModeUnlessGiven) {
  struct Case {
    std::vector<const char*> args;
    int chains;
  };
  // A count given with --chains wins over the mode's default on either side of -m; auto asks for
  // kFollowingChain even in mode 1, whose own default is 3.
  const Case kCases[] = {
      {{"x.wav"}, kFollowingChain},
      {{"-m", "1", "x.wav"}, 3},
      {{"-m", "1", "--chains", "auto", "x.wav"}, kFollowingChain},
      {{"-m", "2", "x.wav"}, 5},
      {{"--chains", "1", "-m", "2", "x.wav"}, 1},
      {{"-m", "2", "--chains", "3", "x.wav"}, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(joined(c.args));
    const DecodeCommand command = parse(c.args);
    ASSERT_EQ(command.line.action, CommandLine::Action::kRun) << command.line.text;
    EXPECT_EQ(command.options.chains, c.chains);
  }
}

// The conventions users expect of a GNU-style command line.
TEST(DecodeOptions, CommandLineConventions) {
  struct Case {
    std::vector<const char*> args;
    InputKind input;
    std::string inputName;
    std::string logName;  // empty: standard output
    int mode;
    std::uint8_t logBadFrames;
  };
  // Rows without -m expect mode 3. In -bm2 the flag and the option with its value share one dash,
  // -- lets a name start with a dash, and -o - leaves logName empty just as no -o does, while an
  // input of - keeps its name.
  const Case kCases[] = {
      {{"-bm2", "x.wav"}, InputKind::kAudio, "x.wav", "", 2, 1},
      {{"-m1", "-b", "-o", "run.log", "-"}, InputKind::kAudio, "-", "run.log", 1, 1},
      {{"-o", "-", "x.wav"}, InputKind::kAudio, "x.wav", "", 3, 0},
      {{"--mode=2", "--log=a.log", "--", "-x.wav"}, InputKind::kAudio, "-x.wav", "a.log", 2, 0},
      {{"--raw=16000", "-"}, InputKind::kRawAudio, "-", "", 3, 0},
      {{"--intervals", "-"}, InputKind::kIntervals, "-", "", 3, 0},
      {{"--serial", "/dev/ttyUSB0", "-m", "1"}, InputKind::kSerial, "/dev/ttyUSB0", "", 1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(joined(c.args));
    const DecodeCommand command = parse(c.args);
    ASSERT_EQ(command.line.action, CommandLine::Action::kRun) << command.line.text;
    EXPECT_EQ(command.options.input, c.input);
    EXPECT_EQ(command.options.inputName, c.inputName);
    EXPECT_EQ(command.options.logName, c.logName);
    EXPECT_EQ(command.options.mode, c.mode);
    EXPECT_EQ(command.options.logBadFrames, c.logBadFrames);
  }
}

}  // namespace

}  // namespace quorvel
