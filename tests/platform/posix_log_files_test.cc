/*
 * Runs the POSIX log files against a real temporary directory: files are created, appended to and
 * read back, and failures must come back as errno values, through the error argument when opening
 * and as the return value when writing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "log/log_file.h"
#include "support/temp_dir.h"

namespace quorvel {

namespace {

TEST(PosixLogFiles, CreateThenAppend) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string& base = dir.path();
  LogFiles& files = posixLogFiles();
  const std::string name = base + "/a.log";
  EXPECT_FALSE(files.exists(name.c_str()));
  // The directory does exist on disk, so a bare existence check would answer true here.
  EXPECT_FALSE(files.exists(base.c_str()));  // a directory is not a file

  int error = 0;
  LogFile* file = files.create(name.c_str(), error);
  ASSERT_NE(file, nullptr) << error;
  EXPECT_EQ(file->write("one\r\n", 5), 0);
  EXPECT_EQ(file->close(), 0);
  EXPECT_TRUE(files.exists(name.c_str()));

  file = files.openAppend(name.c_str(), error);
  ASSERT_NE(file, nullptr) << error;
  EXPECT_EQ(file->write("two\r\n", 5), 0);
  EXPECT_EQ(file->close(), 0);
  EXPECT_EQ(readFile(name), "one\r\ntwo\r\n");
}

TEST(PosixLogFiles, FailuresCarryTheirReason) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string& base = dir.path();
  LogFiles& files = posixLogFiles();
  int error = 0;
  EXPECT_EQ(files.create((base + "/missing/a.log").c_str(), error), nullptr);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(files.create(base.c_str(), error), nullptr);
  EXPECT_EQ(error, EISDIR);

  struct stat st {};
  // Systems without this device skip the block.
  if (::stat("/dev/full", &st) == 0) {
    EXPECT_TRUE(files.exists("/dev/full"));
    LogFile* full = files.openAppend("/dev/full", error);
    ASSERT_NE(full, nullptr) << error;
    // The error must come from the write itself, not wait in a buffer until close, which then has
    // nothing left to report.
    EXPECT_EQ(full->write("x", 1), ENOSPC);
    EXPECT_EQ(full->close(), 0);
  }
}

}  // namespace

}  // namespace quorvel
