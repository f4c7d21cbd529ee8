/*
 * Turns frames, read as text lines or made at random from a seed, into test transmissions: a list
 * of intervals, a WAV or raw audio file, and the text a monitor should print for them.
 * parseGenArgs fills GenOptions in two steps, first CLI11's parsing with its range checks, then
 * the finish functions for what depends on several options. runGen builds one FrameSequence and
 * walks it afresh for each output, so the outputs describe the same frames. Failures travel as
 * text beside a false result. The functions between the two build frames, audio and intervals in
 * memory from a mode, a count and a seed.
 */
#include "signal/afsk_generator.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <type_traits>

#include "cli/command_line.h"
#include "dsp/software_comparator.h"
#include "signal/ax25_frame.h"
#include "signal/hdlc_encoder.h"
#include "signal/monitor_text.h"
#include "signal/random_frame_maker.h"

namespace quorvel {

namespace {

// In these ticks a bit at 1200 baud lasts about 994 and a bit at 300 baud about 3978.
constexpr const char* kDescription =
    "Makes a test transmission: AX.25 UI frames to HDLC (flags, bit stuffing, FCS),\n"
    "NRZI and continuous-phase AFSK, written as the intervals between the\n"
    "transitions of the squared signal, in ticks (1/1193350 s), one per line, as\n"
    "quorvel-decode --intervals reads them, or as audio. Line level 1 is the lower\n"
    "tone. At least one output is needed.";

constexpr const char* kFooter =
    "The noise, like the capture effects, follows --seed.\n"
    "\n"
    "Mode 4 is VHF/UHF 9600 baud G3RUH: the NRZI levels scrambled (1 + x^12 +\n"
    "x^17) and sent as a baseband of raised-cosine pulses (roll-off 0.5), as a\n"
    "modem's transmit filter makes them, written as audio only (at 48000 Hz\n"
    "unless --rate says otherwise; 38400 Hz or more to decode it), with the\n"
    "receiver's effects of the Baseband group.\n";

// A whole decimal number 0..max, all of the text; nothing otherwise.
std::optional<std::size_t> parseWhole(std::string_view text, std::size_t max) {
  // Nine digits at most keep the sum below from overflowing even a 32-bit size_t: 999999999 is
  // still under 2^32. Leading zeros count as digits, so 0000000001 is refused.
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

// Reads a whole input into text, with "-" for stdin. On false, error holds the message and text is
// not to be used.
bool readAll(const std::string& name, std::string& text, std::string& error) {
  if (name == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (std::cin.bad()) error = "cannot read stdin";
    return !std::cin.bad();
  }
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    error = "cannot open " + name + ": " + std::strerror(errno);
    return false;
  }
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "cannot read " + name + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// A text output, a file or stdout for "-", written as it is made; every
// failure names the file, and what comes after one is dropped.
class TextOutput {
 public:
  // Matters on paths that leave without close(): the file is released, but text still in buffer_
  // is dropped and no error is told. A path that reports success has to go through close().
  ~TextOutput() {
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
  }

  // Creates the file or empties an existing one. After false there is no file behind the object,
  // so write() and close() must not be called.
  bool open(const std::string& name, std::string& error) {
    name_ = name;
    file_ = name == "-" ? stdout : std::fopen(name.c_str(), "wb");
    if (file_ == nullptr) error = "cannot create " + name + ": " + std::strerror(errno);
    return file_ != nullptr;
  }
  // False once a write failed.
  bool write(std::string_view text) {
    // Text is gathered and handed to the file in blocks of 65536 bytes or more, so a true result
    // means that nothing has failed so far, not that this text is on disk. Producers use a false
    // result to stop early.
    buffer_ += text;
    if (buffer_.size() >= kFlushBytes) flush();
    return errno_ == 0;
  }
  bool close(std::string& error) {
    // The rest of the buffer goes out first, since closing can itself uncover a write error. Both
    // results end in errno_, so callers that ignored write()'s result still learn of the failure
    // here.
    flush();
    // Stdout belongs to the process and is flushed, not closed.
    const bool closed = (file_ == stdout ? std::fflush(file_) : std::fclose(file_)) == 0;
    // The first failure is the one reported. If errno was left at 0, EIO takes its place, because
    // errno_ == 0 means success throughout this class.
    if (!closed && errno_ == 0) errno_ = errno != 0 ? errno : EIO;
    // Cleared also after a failed fclose, as the stream must not be closed a second time by the
    // destructor.
    file_ = nullptr;
    if (errno_ != 0)
      error = "cannot write " + (name_ == "-" ? std::string("stdout") : name_) + ": " + std::strerror(errno_);
    return errno_ == 0;
  }

 private:
  static constexpr std::size_t kFlushBytes = 1 << 16;
  void flush() {
    // After a failure nothing more is written, yet the buffer is still emptied below, so it does
    // not grow while a producer runs on.
    if (errno_ == 0 && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
      errno_ = errno != 0 ? errno : EIO;
    }
    buffer_.clear();
  }

  std::string name_;
  std::FILE* file_ = nullptr;
  std::string buffer_;
  int errno_ = 0;
};

// The intervals file: the header counts the intervals, so a first pass
// through the capture counts them and a second writes them.
bool writeIntervals(const GenOptions& options, const FrameSequence& frames, std::string& error) {
  // The dereference needs a mode that has tones. Mode 4 does not get here from the command line,
  // as finishBaseband refuses --intervals for it.
  const AfskTones tones = *afskTonesForMode(options.mode);
  std::size_t count = 0;
  // This pass and the one below must get the same arguments, the seed in options.effects included;
  // otherwise the header's count would not match the lines that follow.
  forEachCapturedTick(tones, frames, options.layout, options.afsk, options.effects, [&](double) {
    ++count;
    return true;
  });
  TextOutput out;
  if (!out.open(options.intervalsName, error)) return false;
  // The result is not looked at here: an error stays in out and comes back from close().
  out.write("# quorvel-gen: mode " + std::to_string(options.mode) + ", " + std::to_string(frames.size()) + " frames, " +
            std::to_string(count) + " intervals\n");
  // One clock serves the whole pass, because an interval depends on the transition before it.
  IntervalClock clock;
  forEachCapturedTick(tones, frames, options.layout, options.afsk, options.effects, [&](double tick) {
    char line[8];
    // The newline goes where the digits end, so the number may take at most seven of the eight
    // bytes. The length passed on includes it: 994 is written as four bytes.
    const auto end = std::to_chars(line, line + sizeof line, clock.next(tick)).ptr;
    *end = '\n';
    return out.write(std::string_view(line, static_cast<std::size_t>(end - line + 1)));
  });
  return out.close(error);
}

// Writes the text of the frames as they were sent, taken from the same sequence the signal is made
// from, so a decoder's log can be compared with it.
bool writeExpect(const std::string& name, const FrameSequence& frames, std::string& error) {
  TextOutput out;
  if (!out.open(name, error)) return false;
  FrameReader reader(frames);
  // Ends when the frames run out or at the first failed write; close() tells the two apart.
  for (std::vector<std::uint8_t> frame; reader.next(frame) && out.write(monitorText(frame, ""));) {
  }
  return out.close(error);
}

}  // namespace

// Collects the levels of a whole transmission in memory, one vector for each burst. A burst may
// arrive in several pieces: pieces flagged true, false, true become two bursts, the first made of
// two pieces.
std::vector<std::vector<std::uint8_t>> transmissionBursts(const std::vector<std::vector<std::uint8_t>>& frames,
                                                          const TransmissionLayout& layout) {
  std::vector<std::vector<std::uint8_t>> bursts;
  LevelPieces pieces(FrameSequence(frames), layout);
  std::vector<std::uint8_t> levels;
  for (bool startsBurst = false; pieces.next(levels, startsBurst);) {
    // The first piece has to start a burst, since back() on an empty list is undefined.
    if (startsBurst) bursts.emplace_back();
    bursts.back().insert(bursts.back().end(), levels.begin(), levels.end());
  }
  return bursts;
}

namespace {

// CLI11 keeps references to o and info and fills them when the arguments are parsed, so both must
// live until then. The range in info stays text here and is taken apart in finishGenOptions.
void addFrameOptions(CLI::App& app, GenOptions& o, std::string& info) {
  const char* frames = "Frames";
  app.add_option("FRAMES", o.framesName,
                 "text lines SRC>DST,DIGI1,DIGI2*:info (default: stdin);\n"
                 "blank lines and lines starting with # are skipped")
      ->option_text("FILE|-")
      ->group(frames);
  auto* random = app.add_option("--random", o.randomFrames, "N random frames instead")
                     ->option_text("N")
                     ->check(inRange(1, 1000000))
                     ->group(frames);
  // Given together, runGen would take the random frames and leave the file unread, so the pair is
  // a usage error.
  app.get_option("FRAMES")->excludes(random);
  app.add_option("--seed", o.seed, "seed of the random frames, the capture effects and the\nnoise (default 1)")
      ->option_text("S")
      ->group(frames);
  app.add_option("--info", info, "info length of random frames in bytes (default 0-64)")
      ->option_text("MIN-MAX")
      ->group(frames);
}

void addSignalOptions(CLI::App& app, GenOptions& o) {
  const char* signal = "Signal";
  app.add_option("-m,--mode", o.mode,
                 "1: 300 baud 600/800 Hz, 2: 1200 baud 1300/2100 Hz,\n"
                 "3: 1200 baud 1200/2200 Hz (default 3),\n"
                 "4: VHF/UHF 9600 baud G3RUH (audio only)")
      ->option_text("1|2|3|4")
      ->check(inRange(1, 4))
      ->group(signal);
  app.add_option("--preamble", o.layout.preambleFlags, "flags before the first frame of a burst (default 32)")
      ->option_text("N")
      ->check(inRange(0, 10000))
      ->group(signal);
  // At least one, unlike the other two flag counts: HDLC frames are told apart by a flag, and a
  // single one can close a frame and open the next.
  app.add_option("--between", o.layout.flagsBetween, "flags between frames (default 4)")
      ->option_text("N")
      ->check(inRange(1, 10000))
      ->group(signal);
  app.add_option("--trailing", o.layout.trailingFlags, "flags after the closing flag of a burst (default 2)")
      ->option_text("N")
      ->check(inRange(0, 10000))
      ->group(signal);
  app.add_option("--silence", o.layout.silenceSeconds,
                 "every frame a burst of its own, with this silence\n"
                 "between them (default 0: one burst)")
      ->option_text("SECONDS")
      ->check(inRange(0.0, 3600.0))
      ->group(signal);
  // Reed-Solomon corrects half as many bytes as it adds, so 16, 32 and 64 check bytes repair up to
  // 8, 16 and 32 damaged bytes in a block.
  app.add_option("--fx25", o.layout.fx25CheckBytes,
                 "send each frame as FX.25 with this many Reed-Solomon\n"
                 "check bytes, in the shortest block that holds it (a\n"
                 "frame too long for any goes as plain AX.25)")
      ->option_text("16|32|64")
      ->check(CLI::IsMember({16, 32, 64}))
      ->group(signal);
  app.add_option("--lead-in", o.afsk.leadInSeconds, "silence before the first burst (default 0)")
      ->option_text("SECONDS")
      ->check(inRange(0.0, 3600.0))
      ->group(signal);
  app.add_option("--bit-rate-error", o.afsk.bitRateErrorPercent,
                 "bit rate off nominal, positive is faster\n(default 0)")
      ->option_text("PCT")
      ->check(inRange(-50.0, 50.0))
      ->group(signal);
  app.add_option("--start-phase", o.afsk.startPhaseCycles, "tone phase at the start of each burst, 0..1\n(default 0)")
      ->option_text("CYCLES")
      ->check(inRange(0.0, 1.0))
      ->group(signal);
}

// These settings act on the transitions and reach the interval file; runGen does not pass them to
// the audio outputs.
void addCaptureOptions(CLI::App& app, GenOptions& o) {
  const char* capture = "Capture effects";
  app.add_option("--jitter", o.effects.jitterTicks, "standard deviation of Gaussian jitter per transition")
      ->option_text("TICKS")
      ->check(inRange(0.0, 1e4))
      ->group(capture);
  app.add_option("--chatter", o.effects.chatterProbability, "chance per transition of comparator chatter after it")
      ->option_text("P")
      ->check(inRange(0.0, 1.0))
      ->group(capture);
  // Extra transitions come in pairs because an even number of them leaves the line at the level it
  // had. One pair adds two transitions, and so two intervals.
  app.add_option("--chatter-pairs", o.effects.chatterPairs, "extra pairs of transitions per chatter (default 1)")
      ->option_text("N")
      ->check(inRange(1, 1000))
      ->group(capture);
  app.add_option("--chatter-spacing", o.effects.chatterSpacingTicks, "ticks between chatter transitions (default 3)")
      ->option_text("TICKS")
      ->check(inRange(0.0, 1e4))
      ->group(capture);
}

// Returns --snr, whose presence turns the noise on.
CLI::Option* addAudioOptions(CLI::App& app, GenOptions& o) {
  const char* audio = "Audio";
  app.add_option("--rate", o.audio.sampleRate, "sample rate, 8000..192000 (default 22050)")
      ->option_text("HZ")
      ->check(inRange(8000.0, 192000.0))
      ->group(audio);
  app.add_option("--amplitude", o.audio.amplitude,
                 "peak of the tone, full scale 1 (default 0.25);\n"
                 "samples beyond full scale clip")
      ->option_text("A")
      ->check(inRange(0.0, 100.0))
      ->group(audio);
  // The value cannot tell whether the option was given, as 0 dB is a valid ratio. The caller
  // therefore keeps the option itself and asks for its count after parsing.
  CLI::Option* snr = app.add_option("--snr", o.audio.snrDb,
                                    "white Gaussian noise at this signal-to-noise ratio,\n"
                                    "the noise counted in a 3 kHz band (default: none)")
                         ->option_text("DB")
                         ->check(inRange(-100.0, 200.0))
                         ->group(audio);
  app.add_option("--tilt", o.audio.tiltDbPerOctave,
                 "de-emphasis (negative) or pre-emphasis (positive) in dB\n"
                 "per octave around the tones' centre, as a receiver gives\n"
                 "it; the noise is shaped by it too")
      ->option_text("DB")
      ->check(inRange(-24.0, 24.0))
      ->group(audio);
  app.add_flag("--noise-after-tilt", o.audio.whiteNoiseAfterTilt, "the noise is white, added after the tilt")
      ->group(audio);
  app.add_option("--offset", o.audio.frequencyOffsetHz, "frequency offset of both tones (default 0)")
      ->option_text("HZ")
      ->check(inRange(-1000.0, 1000.0))
      ->group(audio);
  return snr;
}

// The options of mode 4 alone, and the text of --wander.
struct BasebandGiven {
  // The options belong to the CLI::App, so these pointers hold as long as it does.
  std::vector<CLI::Option*> only;
  // Two numbers in one argument, kept as text until finishBaseband splits and checks them.
  std::string wander;
};

// Each option registered here must also go into given.only, or it would be accepted and silently
// ignored in modes 1 to 3.
void addBasebandOptions(CLI::App& app, GenOptions& o, BasebandGiven& given) {
  const char* baseband = "Baseband (mode 4): the receiver and its data port";
  given.only.push_back(app.add_option("--if-filter", o.baseband.lowPassHz,
                                      "a receiver's IF filter as the baseband sees it: a\n"
                                      "two-pole low-pass at HZ, with its group delay")
                           ->option_text("HZ")
                           ->check(inRange(100.0, 100000.0))
                           ->group(baseband));
  given.only.push_back(
      app.add_option("--ac-coupling", o.baseband.highPassHz, "an AC-coupled data port: a one-pole high-pass at HZ")
          ->option_text("HZ")
          ->check(inRange(0.1, 5000.0))
          ->group(baseband));
  given.only.push_back(
      app.add_flag("--invert", o.baseband.invert, "the discriminator's sense the other way round")->group(baseband));
  given.only.push_back(app.add_option("--dc", o.baseband.dcOffset, "a DC level added, full scale 1")
                           ->option_text("A")
                           ->check(inRange(-1.0, 1.0))
                           ->group(baseband));
  given.only.push_back(app.add_option("--wander", given.wander, "the DC level wanders by +/- A as a sine of HZ")
                           ->option_text("A,HZ")
                           ->group(baseband));
}

// Mode 4's options checked and worked out; a usage error, or nothing.
std::string finishBaseband(GenOptions& o, const CLI::App& app, const BasebandGiven& given) {
  if (o.mode != 4) {
    // An option converts to true when it appeared on the command line, so even one given with its
    // default value is refused.
    for (const CLI::Option* option : given.only) {
      if (*option) return option->get_name() + " is for mode 4";
    }
    return {};
  }
  if (!o.intervalsName.empty()) return "--intervals is for the modes with tones (1 to 3), not mode 4";
  // These options shape or place tones, which a baseband signal does not have. The count is asked
  // because a default value and the same value typed by the user look alike.
  for (const char* toneOnly : {"--tilt", "--offset", "--start-phase", "--noise-after-tilt"}) {
    if (app.count(toneOnly) > 0) return std::string(toneOnly) + " is for the modes with tones (1 to 3), not mode 4";
  }
  // The general default of 22050 Hz would leave about 2.3 samples for a bit at 9600 baud; 48000 Hz
  // gives 5. A rate the user typed is kept, whatever it is.
  if (app.count("--rate") == 0) o.audio.sampleRate = 48000.0;
  if (!given.wander.empty()) {
    double amplitude = 0.0;
    double hz = 0.0;
    char extra = 0;
    // The trailing %c catches leftover text: 0.1,5 converts two fields and passes, 0.1,5x converts
    // three and 0.1 just one, and both fail. The ranges are written as negated conditions so that
    // a NaN, which %lf accepts, is refused as well.
    if (std::sscanf(given.wander.c_str(), "%lf,%lf%c", &amplitude, &hz, &extra) != 2 ||
        !(amplitude >= 0.0 && amplitude <= 1.0) || !(hz > 0.0 && hz <= 1000.0)) {
      return "--wander takes A,HZ (A 0..1, HZ above 0 up to 1000), not '" + given.wander + "'";
    }
    o.baseband.wanderAmplitude = amplitude;
    o.baseband.wanderHz = hz;
  }
  return {};
}

// The outputs may be combined; runGen makes each one that has a name. --expect is a companion and
// does not count as the one output that is required.
void addOutputs(CLI::App& app, GenOptions& o) {
  const char* output = "Output (at least one)";
  app.add_option("--intervals", o.intervalsName, "the interval file (- for stdout)")
      ->option_text("OUT|-")
      ->group(output);
  app.add_option("--wav", o.wavName, "the audio as a 16-bit PCM WAV file")
      ->option_text("OUT")
      ->check(CLI::Validator(
          [](std::string& v) {
            return v == "-" ? std::string("a WAV header is finished at the end: give a file") : std::string();
          },
          "", ""))
      ->group(output);
  app.add_option("--raw", o.rawName, "the audio as raw signed 16-bit little-endian mono")
      ->option_text("OUT|-")
      ->group(output);
  app.add_option("--expect", o.expectName,
                 "the frames sent, as the monitor prints them but\n"
                 "without the time in front of \" => \"")
      ->option_text("FILE")
      ->group(output);
}

// What the options leave to be worked out once parsed; a usage error, or
// nothing.
std::string finishGenOptions(GenOptions& o, const std::string& info, const CLI::Option& snr) {
  if (!info.empty()) {
    const std::size_t dash = info.find('-');
    // Without a dash the whole text is the minimum and serves as the maximum too: 64 means 64-64,
    // while 20-100 gives 20 and 100. An empty side, as in 5- or -5, is refused by parseWhole.
    const auto min = parseWhole(info.substr(0, dash), 1000);
    const auto max = dash == std::string::npos ? min : parseWhole(info.substr(dash + 1), 1000);
    if (!min || !max || *min > *max) return "--info takes MIN-MAX bytes (0..1000), not '" + info + "'";
    o.minInfo = *min;
    o.maxInfo = *max;
  }
  if (o.intervalsName.empty() && o.wavName.empty() && o.rawName.empty()) {
    return "no output given (--intervals, --wav or --raw)";
  }
  o.audio.noise = snr.count() > 0;
  // The layout makes each frame a burst; the signal spaces the bursts.
  o.afsk.silenceSeconds = o.layout.silenceSeconds;
  // The one --seed feeds the capture effects and the noise as well as the random frames, so a
  // single number is enough to repeat a run.
  o.effects.seed = o.seed;
  o.audio.seed = o.seed;
  return {};
}

}  // namespace

// All options are registered before parsing, and the variables they are bound to stay alive in
// this function. What cannot be checked option by option is done afterwards, and its errors are
// turned into the same usage error that parsing gives.
GenCommand parseGenArgs(int argc, const char* const* argv) {
  GenCommand command;
  GenOptions& o = command.options;
  CLI::App app(kDescription, "quorvel-gen");
  addConventions(app, QUORVEL_VERSION);
  app.footer(kFooter);
  std::string info;
  addFrameOptions(app, o, info);
  addSignalOptions(app, o);
  addCaptureOptions(app, o);
  const CLI::Option* snr = addAudioOptions(app, o);
  BasebandGiven baseband;
  addBasebandOptions(app, o, baseband);
  addOutputs(app, o);

  command.line = parseCommandLine(app, argc, argv);
  // A help text or a parse error leaves at once: the steps below expect complete options and could
  // replace the text already in command.line.
  if (command.line.action != CommandLine::Action::kRun) return command;
  std::string error = finishGenOptions(o, info, *snr);
  // Runs after the general checks and only if they passed, so the user gets one message at a time.
  if (error.empty()) error = finishBaseband(o, app, baseband);
  if (!error.empty()) {
    command.line.action = CommandLine::Action::kUsageError;
    command.line.text = std::move(error);
  }
  return command;
}

// Stops at the first line that does not parse, with its name and number in list.error. Frames read
// before it stay in the list, so callers must look at error first.
FrameList readFrameLines(std::string_view text, std::string_view name) {
  FrameList list;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    // Counted before blank lines and comments are skipped, so the number in an error is the line's
    // place in the file.
    ++lineNumber;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack its newline. That case has to be told apart, because npos + 1 wraps
    // to 0 and substr(0) would return the same text for ever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Removes the carriage return of a CRLF file before the test for blank lines, so a line
    // holding nothing else counts as blank.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const Ax25Frame frame = parseFrameText(line);
    if (!frame.ok()) {
      list.error = std::string(name) + ":" + std::to_string(lineNumber) + ": " + frame.error;
      return list;
    }
    // From here on a frame carries its check sequence.
    list.frames.push_back(withFcs(frame.bytes));
  }
  return list;
}

// Keeps all the frames in memory, where runGen makes them as they are sent. Equal arguments
// describe the same sequence there and here.
FrameList randomFrameList(std::size_t count, std::uint64_t seed, std::size_t minInfo, std::size_t maxInfo) {
  FrameList list;
  FrameReader reader(FrameSequence(count, seed, minInfo, maxInfo));
  for (std::vector<std::uint8_t> frame; reader.next(frame);) list.frames.push_back(std::move(frame));
  return list;
}

// With withTone false the result has the signal's length but holds just what the impairments add
// to silence. Mode must be one with tones.
std::vector<float> randomFrameAudio(int mode, std::size_t count, std::uint64_t seed, const AudioSignalOptions& audio,
                                    bool withTone) {
  const FrameList list = randomFrameList(count, seed, 20, 100);
  TransmissionLayout layout;
  // Each frame a burst of its own (a preamble each), the bursts back to back:
  // the signal's options put no silence between them.
  layout.silenceSeconds = 0.2;
  const AfskTones tones = *afskTonesForMode(mode);
  const AfskSignal signal(tones, transmissionBursts(list.frames, layout), {});
  if (withTone) return renderAudioSignal(signal, tones.lowHz, tones.highHz, audio);
  AudioImpairments impairments(audio, tones.lowHz, tones.highHz);
  std::vector<float> samples(static_cast<std::size_t>(signal.durationSeconds() * audio.sampleRate));
  // process() works in place and may give back fewer samples than it took. The vector is cut to
  // that count before the held-back rest from finish() is appended; otherwise stale samples would
  // stand between the two.
  samples.resize(impairments.process(samples));
  const std::vector<float> tail = impairments.finish();
  samples.insert(samples.end(), tail.begin(), tail.end());
  return samples;
}

// Frames become audio with noise and go through the software comparator, which yields intervals as
// the capture would. A negative snrDb is not a ratio but asks for noise without any signal.
std::vector<Tick> noisyFrameIntervals(int mode, std::size_t count, std::uint64_t seed, double snrDb) {
  constexpr double kRate = 22050;
  AudioSignalOptions options;
  options.sampleRate = kRate;
  options.amplitude = 0.05;
  options.noise = true;
  // For noise alone the level is that of a 10 dB ratio: -1 gives 10 and no tone, while 0 gives the
  // tone at 0 dB.
  options.snrDb = snrDb < 0 ? 10 : snrDb;
  const std::vector<float> samples = randomFrameAudio(mode, count, seed, options, snrDb >= 0);
  // The comparator's receiver: blocks are appended in the order they come, and the first array is
  // not needed here.
  struct Collect {
    std::vector<Tick> intervals;
    void feedIntervals(const std::int64_t*, const Tick* block, std::size_t n) {
      intervals.insert(intervals.end(), block, block + n);
    }
  } found;
  const auto comparator = std::make_unique<SoftwareComparator<Collect>>(found);
  comparator->init(*toneBandForMode(mode), kRate);
  comparator->feedSamples(samples.data(), samples.size());
  // Has to come before the intervals are returned, so that whatever the comparator still holds
  // back reaches found.
  comparator->finish();
  return found.intervals;
}

// Returns the exit status, 0 or 1, and adds a message to errors on failure. The order is frames,
// intervals, WAV, raw, expected text; the first failure ends it, and files finished before that
// remain.
int runGen(const GenOptions& options, std::vector<std::string>& errors) {
  FrameList list;  // the frames of text lines; random ones are made as they are sent
  // Made from a list that is still empty, and replaced in both branches below. list is declared
  // first so that it outlives the sequence.
  FrameSequence frames(list.frames);
  if (options.randomFrames > 0) {
    frames = FrameSequence(options.randomFrames, options.seed, options.minInfo, options.maxInfo);
  } else {
    std::string text;
    std::string error;
    // The text is read and checked in full before any output is created, so a bad line leaves
    // existing files untouched.
    if (!readAll(options.framesName, text, error)) {
      errors.push_back(error);
      return 1;
    }
    list = readFrameLines(text, options.framesName == "-" ? "stdin" : options.framesName);
    if (!list.error.empty()) {
      errors.push_back(list.error);
      return 1;
    }
    frames = FrameSequence(list.frames);
  }

  std::string error;
  if (!options.intervalsName.empty() && !writeIntervals(options, frames, error)) {
    errors.push_back(error);
    return 1;
  }
  const bool baseband = options.mode == 4;
  // The signal is made anew for each file and streamed, so a long transmission need not fit in
  // memory. Each pass has a writer of its own.
  for (const bool wav : {true, false}) {
    const std::string& name = wav ? options.wavName : options.rawName;
    if (name.empty()) continue;
    AudioFileWriter writer;
    // Hands the writer's result back to the stream, so the stream can tell when a write has
    // failed.
    const auto toWriter = [&](const float* samples, std::size_t n) { return writer.write(samples, n); };
    bool ok = wav ? writer.openWav(name, options.audio.sampleRate) : writer.openRaw(name);
    if (ok && baseband) {
      ok = streamG3ruhSignal(frames, options.layout, options.afsk, options.audio, options.baseband, toWriter);
    } else if (ok) {
      const AfskTones tones = *afskTonesForMode(options.mode);
      AfskSignalStream signal(tones, frames, options.layout, options.afsk);
      ok = writeAudioSignal(signal, tones.lowHz, tones.highHz, options.audio, writer);
    }
    // close() stands first so that it runs even when ok is already false; the other way round, the
    // short circuit would skip it.
    if (!writer.close() || !ok) {
      errors.push_back(writer.error());
      return 1;
    }
  }
  // Comes last, so the expected text is written only once all the signal files asked for are
  // complete.
  if (!options.expectName.empty() && !writeExpect(options.expectName, frames, error)) {
    errors.push_back(error);
    return 1;
  }
  return 0;
}

}  // namespace quorvel
