#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cli/command_line.h"
#include "decode/interval_source.h"
#include "output/output_options.h"

// The command line of quorvel-decode, parsed, and the input it names.
enum class InputKind : std::uint8_t { kNone, kIntervals, kAudio, kRawAudio, kSerial };
enum class ClockKind : std::uint8_t { kDefault, kWall, kStream };
// The log's format: the monitor's, TNC2 lines, JSON Lines.
enum class LogFormat : std::uint8_t { kMonitor, kTnc2, kJson };

struct DecodeOptions {
  InputKind input = InputKind::kNone;
  std::string inputName;  // a path, or "-" for standard input; the device for kSerial
  int mode = 3;           // packet type as in the monitor's menu
  std::uint8_t logBadFrames = 0;
  std::string logName;    // empty: standard output
  ClockKind clock = ClockKind::kDefault;
  LogFormat format = LogFormat::kMonitor;
  bool timestamps = false;  // TNC2 lines with the frame's time in front
  // Audio input (kAudio: a file libsndfile reads; kRawAudio: S16_LE mono).
  long rawRate = 0;             // Hz, for kRawAudio
  int channel = 1;              // of a multi-channel file, from 1
  bool bareComparator = false;  // no band-pass: the sign of the samples as they are
  // Receive chains: kFollowingChain, or 1, 3 or 5 on fixed, differently
  // equalised audio. 0 until the options are parsed, then the mode's
  // default (defaultChains).
  int chains = 0;
  OutputOptions outputs;
};

// One chain whose equalisation follows the balance of the tones it hears.
inline constexpr int kFollowingChain = -1;

// Measured on noise sweeps (bench/decode_rate.md): in mode 3 the following
// chain decodes within a few percent of three fixed ones, at a third of the
// cost; modes 1 and 2 gain more from fixed chains side by side, mode 2 most
// from five (the halfway tilts).
inline int defaultChains(int mode) {
  if (mode == 3) return kFollowingChain;
  return mode == 2 ? 5 : 3;
}

inline bool isAudioInput(InputKind kind) {
  return kind == InputKind::kAudio || kind == InputKind::kRawAudio;
}

struct DecodeCommand {
  CommandLine line;  // what to do: run with the options, or help, version, an error
  DecodeOptions options;
};

DecodeCommand parseDecodeArgs(int argc, const char* const* argv);

// A live input is stamped with the wall clock unless --clock says otherwise;
// a named file with its own position.
bool isLiveInput(const DecodeOptions& options);
ClockKind effectiveClock(const DecodeOptions& options);

// Opens the input; check failure() of the result (a file that cannot be
// opened is reported there, naming it).
std::unique_ptr<IntervalSource> openIntervalSource(const DecodeOptions& options);
