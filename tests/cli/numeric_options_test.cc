// Numeric option values through the shipped programs: nan passes every
// comparison, so a range check alone would let it through to a decode that
// finds nothing or a signal of NaN samples; a word that is no number is said
// to be one.

#include <gtest/gtest.h>

#include <string>

#include "support/tool_test.h"

namespace quorvel {
namespace {

class NumericOptions : public ToolTest {};

TEST_F(NumericOptions, NanAndWordsAreUsageErrors) {
  ASSERT_EQ(run("echo 'N0CALL>APRS:x' | " + gen() + " --wav x.wav -"), 0) << errors();
  struct Case {
    std::string program;
    std::string args;
  };
  const Case kCases[] = {
      {"quorvel-decode", "--offset nan x.wav"},
      {"quorvel-decode", "--offset -nan x.wav"},
      {"quorvel-decode", "--raw nan -"},
      {"quorvel-gen", "--snr nan --wav y.wav -"},
      {"quorvel-gen", "--amplitude nan --wav y.wav -"},
      {"quorvel-gen", "--tilt nan --wav y.wav -"},
      {"quorvel-gen", "--offset NaN --wav y.wav -"},
      {"quorvel-gen", "--start-phase nan --wav y.wav -"},
      {"quorvel-gen", "--bit-rate-error nan --wav y.wav -"},
      {"quorvel-gen", "--lead-in nan --wav y.wav -"},
      {"quorvel-gen", "--jitter nan --wav y.wav -"},
      {"quorvel-gen", "--silence inf --wav y.wav -"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.program + " " + c.args);
    EXPECT_EQ(run("echo 'N0CALL>APRS:x' | " + bin(c.program) + " " + c.args + " >out"), 2);
    EXPECT_NE(errors().find(" not in range "), std::string::npos) << errors();
  }
  EXPECT_FALSE(std::filesystem::exists(path("y.wav")));

  EXPECT_EQ(run(decode() + " --raw abc -"), 2);
  EXPECT_EQ(errors(), "quorvel-decode: --raw: Value abc is not a number (see quorvel-decode --help)\n");
  EXPECT_EQ(run(decode() + " --raw 7999 -"), 2);
  EXPECT_EQ(errors(), "quorvel-decode: --raw: Value 7999 not in range 8000 to 192000 (see quorvel-decode --help)\n");
  EXPECT_EQ(run(gen() + " --amplitude 0.5x --wav y.wav"), 2);
  EXPECT_EQ(errors(), "quorvel-gen: --amplitude: Value 0.5x is not a number (see quorvel-gen --help)\n");
}

}  // namespace
}  // namespace quorvel
