#pragma once

// Golden files: the expected output of a case, compared byte for byte.
// QUORVEL_UPDATE_GOLDEN=1 rewrites the expected file instead.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace quorvel {

inline void compareGolden(const std::string& expectedPath, const std::string& actual) {
  if (std::getenv("QUORVEL_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(expectedPath, std::ios::binary) << actual;
    return;
  }
  const std::string expected = readFile(expectedPath);
  ASSERT_FALSE(expected.empty()) << "missing " << expectedPath;
  EXPECT_EQ(actual, expected);
}

}  // namespace quorvel
