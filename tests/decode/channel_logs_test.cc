/*
 * Checks the log name made for channel 2 from several paths.
 */
#include "decode/channel_logs.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quorvel {

namespace {

TEST(ChannelLogs, TheChannelGoesBeforeTheExtensionOfTheFilesOwnName) {
  struct Case {
    std::string_view name;
    std::string expect;
  };
  // A dot in a directory name, or one that starts the file's name, begins no extension: logs.d/hf
  // becomes logs.d/hf-2.
  const Case kCases[] = {
      {"hf.log", "hf-2.log"},
      {"hf", "hf-2"},
      {"logs.d/hf", "logs.d/hf-2"},
      {"logs.d/hf.v1.log", "logs.d/hf.v1-2.log"},
      {"/var/log/.hf", "/var/log/.hf-2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(channelLogName(c.name, 2), c.expect);
  }
}

}  // namespace

}  // namespace quorvel
