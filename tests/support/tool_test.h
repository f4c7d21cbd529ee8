#pragma once

// A test that runs the shipped programs in a fresh folder of its own.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace quorvel {

// The lines of a text, each without its LF or CR LF; a last line without
// an end is left out.
inline std::vector<std::string> textLines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
    std::string line = text.substr(from, at - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }

  std::string path(std::string_view name) const { return dir_ / std::string(name); }

  // Runs a shell command line in the test's folder; stderr goes to the file
  // "stderr". Returns the exit status.
  int run(const std::string& command) {
    const std::string line = "cd '" + dir_.path() + "' && " + command + " 2>stderr";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string errors() const { return readFile(path("stderr")); }

  static std::string bin(std::string_view program) {
    return "'" + std::string(QUORVEL_BIN_DIR) + "/" + std::string(program) + "'";
  }
  static std::string gen() { return bin("quorvel-gen"); }
  static std::string decode() { return bin("quorvel-decode"); }

  TempDir dir_;
};

}  // namespace quorvel
