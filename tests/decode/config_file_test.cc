// quorvel-decode --config FILE: every long option a key of an INI or TOML
// file, the command line over it, a key that is no option an error.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/tool_test.h"

namespace quorvel {
namespace {

class ConfigFile : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    const std::string bad = std::string(QUORVEL_GOLDEN_DIR) + "/decode_bad_frames/intervals.txt";
    std::filesystem::copy_file(bad, path("iv.txt"));
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(path(name)) << text; }
};

TEST_F(ConfigFile, EveryKindOfOptionIsAKeyAndTheCommandLineWins) {
  // A number, a text, a flag, an output's file and the input, with INI and
  // TOML comments.
  write("run.conf",
        "# TOML comment\n"
        "; INI comment\n"
        "mode = 3\n"
        "format = \"tnc2\"\n"
        "bad = true\n"
        "pcap = \"run.pcap\"\n"
        "intervals = \"iv.txt\"\n"
        "log = 'from-file.tnc2'\n");
  ASSERT_EQ(run(decode() + " --config run.conf"), 0) << errors();
  const std::string tnc2 = readFile(path("from-file.tnc2"));
  EXPECT_EQ(textLines(tnc2).size(), 5u) << tnc2;  // bad frames too
  EXPECT_NE(tnc2.find("# CRC failed: "), std::string::npos);
  EXPECT_GT(std::filesystem::file_size(path("run.pcap")), 24u);
  // The command line over the file: another log, in another format.
  ASSERT_EQ(run(decode() + " --config run.conf --format json -o given.json"), 0) << errors();
  EXPECT_EQ(readFile(path("given.json")).front(), '{');
  // A value the option refuses is refused from the file as well.
  write("nan.conf", "intervals = \"iv.txt\"\noffset = nan\n");
  EXPECT_EQ(run(decode() + " --config nan.conf"), 2);
}

TEST_F(ConfigFile, AKeyThatIsNoOptionIsAnErrorNamingIt) {
  write("typo.conf", "intervals = \"iv.txt\"\nkiss_prot = 8001\n");
  EXPECT_EQ(run(decode() + " --config typo.conf -o run.log"), 2);
  EXPECT_EQ(errors(),
            "quorvel-decode: typo.conf: kiss_prot is not an option (each key is a long option without "
            "its --, at the top of the file) (see quorvel-decode --help)\n");
  EXPECT_FALSE(std::filesystem::exists(path("run.log")));
  EXPECT_EQ(run(decode() + " --config missing.conf --intervals iv.txt"), 2);
  EXPECT_NE(errors().find("missing.conf"), std::string::npos) << errors();
}

}  // namespace
}  // namespace quorvel
