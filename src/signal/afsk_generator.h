#pragma once

// quorvel-gen's work: frames (text lines or random) to HDLC, NRZI and
// continuous-phase AFSK, written as the intervals a capture would deliver,
// with the frames sent listed in the monitor's printed form for scoring.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "signal/afsk_signal.h"
#include "signal/audio_signal.h"
#include "signal/g3ruh_signal.h"
#include "signal/transmission_stream.h"

namespace quorvel {

// The line levels of each burst, for frames that carry their FCS.
std::vector<std::vector<std::uint8_t>> transmissionBursts(const std::vector<std::vector<std::uint8_t>>& frames,
                                                          const TransmissionLayout& layout);

struct GenOptions {
  int mode = 3;
  std::string framesName = "-";  // text lines SRC>DST,PATH:info; "-" stdin
  std::size_t randomFrames = 0;  // > 0: that many random frames instead
  std::uint64_t seed = 1;
  std::size_t minInfo = 0;
  std::size_t maxInfo = 64;
  TransmissionLayout layout;
  AfskOptions afsk;
  CaptureEffects effects;
  std::string intervalsName;  // "-" stdout
  std::string wavName;        // audio as WAV; empty: none
  std::string rawName;        // audio as raw S16_LE mono, "-" stdout; empty: none
  AudioSignalOptions audio{.tailSeconds = 0.1};
  BasebandEffects baseband;  // mode 4 only
  std::string expectName;    // empty: none
};

struct GenCommand {
  CommandLine line;  // what to do: run with the options, or help, version, an error
  GenOptions options;
};

GenCommand parseGenArgs(int argc, const char* const* argv);

// Frames from text lines: blank lines and lines starting with "#" are
// skipped; a line that is not a frame fails with "NAME:LINE: reason".
struct FrameList {
  std::vector<std::vector<std::uint8_t>> frames;  // FCS included
  std::string error;
};
FrameList readFrameLines(std::string_view text, std::string_view name);
FrameList randomFrameList(std::size_t count, std::uint64_t seed, std::size_t minInfo, std::size_t maxInfo);

// Random frames of a packet type as audio in memory, for tests and
// benchmarks: count frames of 20 to 100 info bytes made from seed, each a
// burst of its own, 0.2 s apart, through the audio options. withTone false:
// the noise alone, as loud as it would be beside the tone.
std::vector<float> randomFrameAudio(int mode, std::size_t count, std::uint64_t seed, const AudioSignalOptions& audio,
                                    bool withTone = true);

// The intervals one flat software comparator chain finds in randomFrameAudio
// of the mode at 22050 Hz with white noise at snrDb, or in the noise alone
// (snrDb < 0: the noise of 10 dB without the tone): crossings at random
// spacings, many of them short, for tests and benchmarks of the receive chain.
std::vector<Tick> noisyFrameIntervals(int mode, std::size_t count, std::uint64_t seed, double snrDb);

// The whole run; error lines go to errors (without a line end). Returns the
// exit status: 0, or 1 after an error line. Each output is made and written
// as it goes, in a memory that does not grow with the number of frames (the
// frames of text lines are held, as read).
int runGen(const GenOptions& options, std::vector<std::string>& errors);

}  // namespace quorvel
