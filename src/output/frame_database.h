#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/frame.h"
#include "output/frame_clock.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quorvel {

// Every frame in an SQLite database (WAL mode, so readers read while it
// writes): a row of `frames` per frame and `stations` kept up to date from
// the good ones. The schema (kSchemaVersion, in PRAGMA user_version) is the
// README's; an existing database of this schema is appended to, one of
// another version is refused.
//
// A live receiver never waits for the disk: frameReceived copies the frame
// into a fixed queue (slots made at open) that a writer thread empties in
// transactions. A frame that finds the queue full is dropped and counted
// (dropped()); from a file, which has no deadline, it waits for room. A write error is sticky: error() tells, and
// nothing more is written; what was committed stays. One thread hands frames on.
class FrameDatabase final : public FrameSink {
 public:
  static constexpr int kSchemaVersion = 1;
  static constexpr std::size_t kQueueFrames = 1024;
  // Longer than any frame the receiver hands on.
  static constexpr std::size_t kMaxFrameBytes = 1100;

  FrameDatabase() = default;
  FrameDatabase(const FrameDatabase&) = delete;
  FrameDatabase& operator=(const FrameDatabase&) = delete;
  ~FrameDatabase() { close(); }

  // Opens or creates the database and starts the writer. False, with
  // error() set, when it cannot be opened or is not one of ours.
  bool open(const std::string& path, FrameClock& clock, bool live = true);
  void frameReceived(const Frame& frame) override;
  // Writes what the queue holds, stops the writer, closes. False when a
  // write failed (error() tells).
  bool close();
  // Closed, without error or count.
  void reset();
  // Waits (up to a few seconds: another program may hold the write lock)
  // until every frame handed on so far is committed or the writing has
  // failed, so that an input's end can tell. False when a write failed.
  bool settle();

  bool isOpen() const { return db_ != nullptr; }
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // "cannot open database NAME: reason", "cannot write database NAME:
  // reason", or empty.
  const std::string& error() const;
  // Frames not stored because the queue was full.
  std::int64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  struct Slot {
    std::int64_t micros = 0;
    float peakDbfs = 0;
    float rmsDbfs = 0;
    std::uint16_t length = 0;
    std::uint8_t channel = 1;
    bool fcsOk = false;
    bool hasLevel = false;
    std::array<std::uint8_t, kMaxFrameBytes> bytes{};
  };

  bool prepare();
  void writerLoop();
  bool writeSlot(const Slot& slot);
  bool exec(const char* sql, const char* what);
  void fail(const char* what);
  void closeDatabase();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insertFrame_ = nullptr;
  sqlite3_stmt* upsertStation_ = nullptr;
  FrameClock* clock_ = nullptr;
  bool live_ = true;
  std::string path_;
  std::string error_;  // the writer sets it before failed_, then never again
  std::atomic<bool> failed_{false};
  std::atomic<std::int64_t> dropped_{0};

  // A ring of slots: the receiver writes at head_, the writer reads at
  // tail_; head_ - tail_ slots are full.
  std::vector<Slot> slots_;
  std::atomic<std::uint64_t> head_{0};
  std::atomic<std::uint64_t> tail_{0};
  // The slots before it are committed, or given up after a failure.
  std::atomic<std::uint64_t> written_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // under mutex_
  std::thread writer_;
};

}  // namespace quorvel
