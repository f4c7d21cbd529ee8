#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/frame.h"
#include "core/run_counters.h"
#include "hdlc/frame_buffer.h"

namespace quorvel {

// Several receive chains decode the same audio, each through its own
// equalisation; their frames are merged into one stream of frames, each
// transmission once, judged on the frames' bytes and times:
// - a frame received intact is passed on once, however many chains
//   received it (the same bytes from another chain, overlapping in time);
// - a frame whose FCS failed is passed on only when no chain received that
//   transmission intact and no other failed copy of it was passed on before:
//   failed frames of different chains whose spans of time overlap are
//   copies of one transmission, as is a failed frame overlapping an intact
//   one of another chain. One chain hears each transmission once, so its own
//   frames are never compared with each other. So a failed frame is held
//   back until no other chain can still hand on a frame that overlaps it:
//   each has found a flag after its end (a frame starts at a flag), or the
//   longest frame has had time to end, or finish().
// The chains run with bad frames handed on (logBadFrames set), so that every
// frame they count passes through here; failed frames go on to the sink only
// with logBadFrames. Fixed storage; nothing is allocated.
class ChainMerger final : public FrameSink {
 public:
  static constexpr std::size_t kMaxChains = 5;

  // When each chain found its last flag (Pipeline::lastFlagTicks).
  class Flags {
   public:
    virtual std::int64_t lastFlagTicks(std::size_t chain) const = 0;

   protected:
    ~Flags() = default;
  };

  // out: where the merged frames go; baud: of the packet type, to tell a
  // frame's duration; chains of them, at most kMaxChains.
  void init(FrameSink& out, std::uint8_t logBadFrames, double baud, const Flags& flags, std::size_t chains);

  // A frame from chain frame.chain (below kMaxChains).
  void frameReceived(const Frame& frame) override;
  // A long buffer that chain dropped void: counted in total once per
  // transmission that no chain received as a frame.
  void frameDropped(const Frame& frame) override;
  // The chains have been fed up to ticks: failed frames held long enough go on.
  void advance(std::int64_t ticks);
  // The input has ended: the failed frames held back go on.
  void finish();

  // The merged counts, of distinct transmissions: good frames, CRC errors,
  // and in total also the dropped buffers that overlap no frame, but never
  // more of those than one chain dropped (chains that lose a noisy frame at
  // different places drop fragments that overlap nothing; they are not
  // transmissions of their own). With one chain, that chain's counts.
  RunCounters counters(std::span<const RunCounters> chains) const;

 private:
  // A frame's stretch of time, its closing flag back to where its first
  // byte would start without stuffed bits: never before the real start, so
  // the frames of one transmission overlap and consecutive ones do not.
  struct Span {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool overlaps(const Span& other) const { return start <= other.end && other.start <= end; }
  };
  struct Recent {
    bool used = false;
    bool good = false;
    bool counted = false;  // of dropped_: a dropped buffer still counted
    std::uint8_t chain = 0;
    std::uint64_t hash = 0;
    Span span;
  };
  // A failed frame held back, with its bytes.
  struct Pending {
    bool active = false;
    std::uint64_t hash = 0;
    Span span;
    Frame frame;
    std::array<std::uint8_t, kMaxFrameBytes> bytes{};
  };

  Span spanOf(const Frame& frame) const;
  void goodFrame(const Frame& frame, std::uint64_t hash, const Span& span);
  void badFrame(const Frame& frame, std::uint64_t hash, const Span& span);
  void remember(std::uint8_t chain, std::uint64_t hash, const Span& span, bool good);
  // A frame was counted: the dropped buffers of other chains that
  // overlap it were the same transmission.
  void uncountDropped(std::uint8_t chain, const Span& span);
  void passOnBad(Pending& pending);
  // Passes on the failed frames that no other chain can still overlap, at
  // ticks, oldest first.
  void passOnSettled(std::int64_t ticks);
  bool settled(const Pending& pending, std::int64_t ticks) const;

  FrameSink* out_ = nullptr;
  std::uint8_t logBadFrames_ = 0;
  double ticksPerByte_ = 0.0;  // 8 bits
  std::int64_t longestFrameTicks_ = 0;
  const Flags* flags_ = nullptr;
  std::size_t chains_ = 0;
  // Room for several failed frames of each chain (a chain can split one
  // transmission at false flags).
  std::array<Pending, 4 * kMaxChains> pending_{};
  // The last frames passed on, newest at recentNext_ - 1: enough for every
  // frame that can end within one frame's duration of another.
  std::array<Recent, 16> recent_{};
  std::size_t recentNext_ = 0;
  // The last dropped buffers counted, newest at droppedNext_ - 1.
  std::array<Recent, 16> dropped_{};
  std::size_t droppedNext_ = 0;
  std::int32_t good_ = 0;
  std::int32_t repaired_ = 0;
  std::int32_t crcErrors_ = 0;
  std::int32_t droppedCount_ = 0;
};

}  // namespace quorvel
