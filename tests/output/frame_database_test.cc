// The database output behind a writer that cannot write: another
// connection holds the write lock, so the queue fills. From a live input
// what does not fit is dropped, counted and told on the console, and once
// the lock is free every queued frame is written; from a file the decode
// waits and nothing is lost.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "output/frame_outputs.h"
#include "signal/ax25_frame.h"
#include "support/temp_dir.h"

namespace quorvel {

namespace {

class RecordedLines final : public ConsoleLines {
 public:
  void line(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

class NullSink final : public FrameSink {
 public:
  void frameReceived(const Frame&) override {}
};

std::int64_t count(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  std::int64_t n = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
    n = sqlite3_column_int64(s, 0);
  }
  sqlite3_finalize(s);
  return n;
}

void sendFrames(FrameOutputs& outputs, std::size_t count) {
  const std::vector<std::uint8_t> bytes = withFcs(parseFrameText("N0CALL-7>APRS:>status").bytes);
  for (std::size_t i = 0; i < count; ++i) {
    Frame frame;
    frame.bytes = bytes;
    frame.fcsOk = true;
    frame.ticks = static_cast<std::int64_t>(i);
    outputs.sink().frameReceived(frame);
  }
}

TEST(FrameDatabase, AFullQueueDropsAndCountsAndTheQueuedFramesAreWrittenLater) {
  TempDir dir;
  const std::string path = dir / "frames.db";
  OutputOptions options;
  options.databasePath = path;
  RecordedLines console;
  NullSink log;
  FrameOutputs outputs;
  ASSERT_TRUE(outputs.open(options, log, console)) << outputs.error();

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  sendFrames(outputs, FrameDatabase::kQueueFrames + 300);
  outputs.service();
  ASSERT_EQ(console.lines, std::vector<std::string>{"database: 300 frames not stored, the writer fell behind"});
  EXPECT_FALSE(outputs.failed());

  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  outputs.close();
  EXPECT_FALSE(outputs.failed()) << outputs.error();
  // The run's count again at its end, beside the totals.
  EXPECT_EQ(console.lines.back(), "database: 300 frames not stored, the writer fell behind");
  EXPECT_EQ(count(other, "SELECT count(*) FROM frames"), static_cast<std::int64_t>(FrameDatabase::kQueueFrames));
  EXPECT_EQ(count(other, "SELECT frames FROM stations WHERE callsign = 'N0CALL-7'"),
            static_cast<std::int64_t>(FrameDatabase::kQueueFrames));
  sqlite3_close(other);
}

TEST(FrameDatabase, AFileWaitsForTheWriterAndLosesNothing) {
  TempDir dir;
  const std::string path = dir / "frames.db";
  OutputOptions options;
  options.databasePath = path;
  RecordedLines console;
  NullSink log;
  FrameOutputs outputs;
  outputs.setLive(false);
  ASSERT_TRUE(outputs.open(options, log, console)) << outputs.error();

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The lock goes while the frames wait, whenever that is.
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  const std::size_t sent = FrameDatabase::kQueueFrames + 300;
  sendFrames(outputs, sent);
  release.join();
  outputs.service();
  outputs.close();
  EXPECT_FALSE(outputs.failed()) << outputs.error();
  EXPECT_EQ(console.lines, std::vector<std::string>{});
  EXPECT_EQ(count(other, "SELECT count(*) FROM frames"), static_cast<std::int64_t>(sent));
  sqlite3_close(other);
}

}  // namespace

}  // namespace quorvel
