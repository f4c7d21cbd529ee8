#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "input/interval_source.h"
#include "output/output_options.h"
#include "receive/channel_receiver.h"

namespace quorvel {

// The command line of quorvel-decode, parsed, and the input it names.
enum class InputKind : std::uint8_t { kNone, kIntervals, kAudio, kRawAudio, kSerial, kSoundCard, kUdp };
enum class ClockKind : std::uint8_t { kDefault, kWall, kStream };
// The log's format: the monitor's, TNC2 lines, JSON Lines.
enum class LogFormat : std::uint8_t { kMonitor, kTnc2, kJson };

struct DecodeOptions {
  InputKind input = InputKind::kNone;
  // A path, or "-" for standard input; the device for kSerial and
  // kSoundCard; [ADDR:]PORT for kUdp. The one being decoded of inputNames.
  std::string inputName;
  // kAudio and kRawAudio: the files to decode in turn, each a run of its own.
  std::vector<std::string> inputNames;
  int mode = 3;  // packet type as in the monitor's menu
  std::uint8_t logBadFrames = 0;
  std::string logName;  // empty: standard output
  ClockKind clock = ClockKind::kDefault;
  LogFormat format = LogFormat::kMonitor;
  bool timestamps = false;  // TNC2 lines with the frame's time in front
  // Audio input (kAudio: a file libsndfile reads; kRawAudio and kUdp:
  // S16_LE, channels interleaved; kSoundCard: an ALSA device).
  long rawRate = 0;     // Hz, for kRawAudio and kUdp
  int rawChannels = 0;  // interleaved channels of kRawAudio, kUdp, kSoundCard; 0: not given
  long cardRate = 0;    // Hz for kSoundCard; 0: the device's own
  // The channels decoded, from 1, each with its own receive chains; empty
  // with allChannels: every channel the input has.
  std::vector<int> channels{1};
  bool allChannels = false;
  bool bareComparator = false;  // no band-pass: the sign of the samples as they are
  // How far the heard tones lie above the mode's (below when negative):
  // the audio is moved by that much before the comparator (--tones, --offset).
  double toneShiftHz = 0.0;
  // Receive chains: kFollowingChain, or 1, 3 or 5 on fixed, differently
  // equalised audio. 0 until the options are parsed, then the mode's
  // default (defaultChains).
  int chains = 0;
  // FX.25 code blocks corrected (on by default), and frames whose FCS fails
  // repaired by flipping bits (0: none, 1: single bits, 2: also adjacent pairs).
  bool fx25 = true;
  std::uint8_t fixBits = 0;
  // The receive chains follow real senders (Pipeline::setTracking, and the
  // audio's clicks clipped): by default on for audio, off for intervals.
  bool tracking = false;
  // A named input read at its own pace (its sample rate, its intervals'
  // ticks) instead of as fast as it can be; the frames then carry the time
  // of day unless --clock stream.
  bool realtime = false;
  // Nothing decoded until the first KISS or AGW client has connected.
  bool waitClient = false;
  OutputOptions outputs;
};

// Measured on noise sweeps (bench/decode_rate.md): in mode 3 the following
// chain decodes within a few percent of three fixed ones, at a third of the
// cost; modes 1 and 2 gain more from fixed chains side by side, mode 2 most
// from five (the halfway tilts).
inline int defaultChains(int mode) {
  if (mode == 3) return kFollowingChain;
  if (mode == 4) return 3;
  return mode == 2 ? 5 : 3;
}

inline bool isAudioInput(InputKind kind) {
  return kind == InputKind::kAudio || kind == InputKind::kRawAudio || kind == InputKind::kSoundCard ||
         kind == InputKind::kUdp;
}

// The sample rate of a UDP stream when --raw does not give it (gqrx's).
inline constexpr long kDefaultUdpRate = 48000;
// The port gqrx and SDR++ send their audio to.
inline constexpr int kDefaultUdpPort = 7355;
// Channels are numbered 1 to this (a frame carries its channel in a byte).
inline constexpr int kMaxChannels = 255;

struct DecodeCommand {
  CommandLine line;  // what to do: run with the options, or help, version, an error
  DecodeOptions options;
};

DecodeCommand parseDecodeArgs(int argc, const char* const* argv);

// A live input is stamped with the wall clock unless --clock says otherwise;
// a named file with its own position.
bool isLiveInput(const DecodeOptions& options);
ClockKind effectiveClock(const DecodeOptions& options);

}  // namespace quorvel
