#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/run_counters.h"
#include "log/log_file.h"
#include "log/log_stream.h"

// Several receiver chains decode the same audio, each through its own
// equalisation; their frames are merged into one log, each frame once. Each
// chain writes to a LogStream of its own, opened on "con" of chainFiles(i):
// what it prints collects here, and collect() passes it on after every
// interval fed to that chain. The same frame (the same printed text after
// the time stamp) completed by two chains within a frame's duration is one
// frame; the first chain to complete it prints it.
//
// The chains run with bad frames printed, so that every frame they count
// passes through here; bad frames reach the log only with logBadFrames. A
// bad frame that another chain received intact at the same moment (within
// 16 bits) was a failed copy of that frame and is dropped, so a bad frame is
// held back until that cannot happen any more (64 bits later), or finish().
// Fixed storage; nothing is allocated.
class ChainMerger {
 public:
  static constexpr std::size_t kMaxChains = 5;
  // A printed frame: 1024 bytes at most, each at most 3 characters, and the
  // address line.
  static constexpr std::size_t kMaxGroup = 8192;

  ChainMerger();
  ChainMerger(const ChainMerger&) = delete;
  ChainMerger& operator=(const ChainMerger&) = delete;

  // log: the run's log; baud: of the packet type, to tell a frame's duration.
  void init(LogStream& log, std::uint8_t logBadFrames, double baud);

  LogFiles& chainFiles(std::size_t chain) { return files_[chain]; }

  // After chain was fed the interval that ended at ticks (absolute): what it
  // printed goes to the log unless another chain printed it just before.
  void collect(std::size_t chain, std::int64_t ticks) {
    // Most intervals complete no frame while nothing is held back: called
    // for every interval of every chain, so that case costs two tests.
    if (!anyPending_ && files_[chain].group.empty()) return;
    collectPrinted(chain, ticks);
  }
  // The input has ended: the bad frames held back are passed on.
  void finish();

  // The merged counts: good frames and CRC errors as distinct frames, and
  // total those plus the most long buffers any one chain dropped (misaligned
  // or aborted; such buffers carry nothing to compare).
  RunCounters counters(std::span<const RunCounters> chains) const;

 private:
  // Collects what one chain prints, up to kMaxGroup characters.
  class GroupFile final : public LogFile {
   public:
    int write(const char* data, std::size_t size) override;
    int close() override { return 0; }
    std::string_view text() const { return {text_.data(), length_}; }
    bool empty() const { return length_ == 0; }
    bool overflowed() const { return overflowed_; }
    void clear() {
      length_ = 0;
      overflowed_ = false;
    }

   private:
    std::array<char, kMaxGroup> text_{};
    std::size_t length_ = 0;
    bool overflowed_ = false;
  };
  // A chain's file system: only the console, which is its GroupFile.
  class ChainFiles final : public LogFiles {
   public:
    bool exists(const char*) override { return false; }
    LogFile* openAppend(const char*, int& error) override { return refuse(error); }
    LogFile* create(const char*, int& error) override { return refuse(error); }
    LogFile* console() override { return &group; }
    GroupFile group;

   private:
    static LogFile* refuse(int& error);
  };
  struct Recent {
    std::uint64_t hash = 0;
    std::int64_t ticks = 0;
    bool used = false;
    bool good = false;
  };
  // A bad frame held back, with its printed text.
  struct Pending {
    bool active = false;
    std::uint64_t hash = 0;
    std::int64_t ticks = 0;
    std::array<char, kMaxGroup> text{};
    std::size_t length = 0;
  };

  void collectPrinted(std::size_t chain, std::int64_t ticks);
  void updateAnyPending();
  bool seen(std::uint64_t hash, std::int64_t ticks, std::int64_t window) const;
  void remember(std::uint64_t hash, std::int64_t ticks, bool good);
  void passOnBad(Pending& pending);

  LogStream* log_ = nullptr;
  std::uint8_t logBadFrames_ = 0;
  double ticksPerCharacter_ = 0.0;
  std::int64_t sameMomentTicks_ = 0;  // 16 bits
  std::int64_t holdTicks_ = 0;        // 64 bits
  std::array<Pending, kMaxChains> pending_{};
  bool anyPending_ = false;  // some pending_ is active
  std::array<ChainFiles, kMaxChains> files_;
  // The last frames passed on, newest at recentNext_ - 1: enough for every
  // frame that can end within one frame's duration of another.
  std::array<Recent, 16> recent_{};
  std::size_t recentNext_ = 0;
  std::int32_t good_ = 0;
  std::int32_t crcErrors_ = 0;
};
