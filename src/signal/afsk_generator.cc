#include "signal/afsk_generator.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <type_traits>
#include <cstdint>

#include "audio/software_comparator.h"
#include "decode/argument_reader.h"
#include "signal/ax25_frame.h"
#include "signal/hdlc_encoder.h"
#include "signal/monitor_text.h"
#include "signal/random_frame_maker.h"

namespace {

constexpr std::string_view kHelp =
    "Usage: quorvel-gen [options] [FRAMES|-] OUTPUT...\n"
    "       quorvel-gen [options] --random N [--seed S] OUTPUT...\n"
    "Makes a test transmission: AX.25 UI frames to HDLC (flags, bit stuffing, FCS),\n"
    "NRZI and continuous-phase AFSK, written as the intervals between the\n"
    "transitions of the squared signal, in ticks (1/1193350 s), one per line, as\n"
    "quorvel-decode --intervals reads them, or as audio. Line level 1 is the lower\n"
    "tone.\n"
    "\n"
    "Frames:\n"
    "  FRAMES|-                 text lines SRC>DST,DIGI1,DIGI2*:info (default: stdin);\n"
    "                           blank lines and lines starting with # are skipped\n"
    "  --random N               N random frames instead\n"
    "  --seed S                 seed of the random frames and the capture effects\n"
    "                           (default 1)\n"
    "  --info MIN-MAX           info length of random frames in bytes (default 0-64)\n"
    "\n"
    "Signal:\n"
    "  -m, --mode 1|2|3         1: 300 baud 600/800 Hz, 2: 1200 baud 1300/2100 Hz,\n"
    "                           3: 1200 baud 1200/2200 Hz (default 3)\n"
    "  --preamble N             flags before the first frame of a burst (default 32)\n"
    "  --between N              flags between frames (default 4)\n"
    "  --trailing N             flags after the closing flag of a burst (default 2)\n"
    "  --silence SECONDS        every frame a burst of its own, with this silence\n"
    "                           between them (default 0: one burst)\n"
    "  --lead-in SECONDS        silence before the first burst (default 0)\n"
    "  --bit-rate-error PCT     bit rate off nominal, positive is faster (default 0)\n"
    "  --start-phase CYCLES     tone phase at the start of each burst, 0..1 (default 0)\n"
    "\n"
    "Capture effects:\n"
    "  --jitter TICKS           standard deviation of Gaussian jitter per transition\n"
    "  --chatter P              chance per transition of comparator chatter after it\n"
    "  --chatter-pairs N        extra pairs of transitions per chatter (default 1)\n"
    "  --chatter-spacing TICKS  ticks between chatter transitions (default 3)\n"
    "\n"
    "Audio:\n"
    "  --rate HZ                sample rate, 8000..192000 (default 22050)\n"
    "  --amplitude A            peak of the tone, full scale 1 (default 0.25);\n"
    "                           samples beyond full scale clip\n"
    "  --snr DB                 white Gaussian noise at this signal-to-noise ratio,\n"
    "                           the noise counted in a 3 kHz band (default: none)\n"
    "  --tilt DB                de-emphasis (negative) or pre-emphasis (positive) in\n"
    "                           dB per octave around the tones' centre, as a receiver\n"
    "                           gives it; the noise is shaped by it too\n"
    "  --noise-after-tilt       the noise is white, added after the tilt\n"
    "  --offset HZ              frequency offset of both tones (default 0)\n"
    "  The noise, like the capture effects, follows --seed.\n"
    "\n"
    "Output (at least one):\n"
    "  --intervals OUT|-        the interval file (- for stdout)\n"
    "  --wav OUT                the audio as a 16-bit PCM WAV file\n"
    "  --raw OUT|-              the audio as raw signed 16-bit little-endian mono\n"
    "  --expect FILE            the frames sent, as the monitor prints them but\n"
    "                           without the time in front of \" => \"\n"
    "  -h, --help               show this text\n";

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

// Writes to a file, or to stdout for "-"; every failure names the file.
bool writeAll(const std::string& name, const std::string& text, std::string& error) {
  std::FILE* file = name == "-" ? stdout : std::fopen(name.c_str(), "wb");
  if (file == nullptr) {
    error = "cannot create " + name + ": " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  ok = (name == "-" ? std::fflush(file) : std::fclose(file)) == 0 && ok;
  if (!ok) error = "cannot write " + (name == "-" ? std::string("stdout") : name) + ": " + std::strerror(errno);
  return ok;
}

}  // namespace

std::vector<std::vector<std::uint8_t>> transmissionBursts(
    const std::vector<std::vector<std::uint8_t>>& frames, const TransmissionLayout& layout) {
  const HdlcLayout hdlc{layout.preambleFlags, layout.flagsBetween, layout.trailingFlags};
  std::vector<std::vector<std::uint8_t>> bursts;
  if (layout.silenceSeconds > 0) {
    for (const auto& frame : frames) bursts.push_back(nrziLevels(encodeHdlc({frame}, hdlc)));
  } else if (!frames.empty()) {
    bursts.push_back(nrziLevels(encodeHdlc(frames, hdlc)));
  }
  return bursts;
}

std::string_view genHelpText() { return kHelp; }

std::string genUsageLine(std::string_view error) {
  return "quorvel-gen: " + std::string(error) + " (see quorvel-gen --help)";
}

GenCommand parseGenArgs(int argc, const char* const* argv) {
  GenCommand command;
  GenOptions& o = command.options;
  ArgumentReader args(argc, argv);
  std::string value;
  std::string& error = command.error;
  bool framesGiven = false;
  auto usage = [&](std::string message) {
    command.action = GenCommand::Action::kUsageError;
    error = std::move(message);
    return command;
  };
  // The numeric options: name, range, and where the value goes.
  struct Numeric {
    std::string_view shortName;
    std::string_view name;
    double min;
    double max;
    bool whole;
    std::function<void(double)> set;
  };
  const std::vector<Numeric> numerics = {
      {"-m", "--mode", 1, 3, true, [&](double v) { o.mode = static_cast<int>(v); }},
      {"", "--random", 1, 1e6, true, [&](double v) { o.randomFrames = static_cast<std::size_t>(v); }},
      {"", "--seed", 0, 1e15, true, [&](double v) { o.seed = static_cast<std::uint64_t>(v); }},
      {"", "--preamble", 0, 1e4, true, [&](double v) { o.layout.preambleFlags = static_cast<std::size_t>(v); }},
      {"", "--between", 1, 1e4, true, [&](double v) { o.layout.flagsBetween = static_cast<std::size_t>(v); }},
      {"", "--trailing", 0, 1e4, true, [&](double v) { o.layout.trailingFlags = static_cast<std::size_t>(v); }},
      {"", "--silence", 0, 3600, false, [&](double v) { o.layout.silenceSeconds = v; }},
      {"", "--lead-in", 0, 3600, false, [&](double v) { o.afsk.leadInSeconds = v; }},
      {"", "--bit-rate-error", -50, 50, false, [&](double v) { o.afsk.bitRateErrorPercent = v; }},
      {"", "--start-phase", 0, 1, false, [&](double v) { o.afsk.startPhaseCycles = v; }},
      {"", "--jitter", 0, 1e4, false, [&](double v) { o.effects.jitterTicks = v; }},
      {"", "--chatter", 0, 1, false, [&](double v) { o.effects.chatterProbability = v; }},
      {"", "--chatter-pairs", 1, 1000, true, [&](double v) { o.effects.chatterPairs = static_cast<int>(v); }},
      {"", "--chatter-spacing", 0, 1e4, false, [&](double v) { o.effects.chatterSpacingTicks = v; }},
      {"", "--rate", 8000, 192000, false, [&](double v) { o.audio.sampleRate = v; }},
      {"", "--amplitude", 0, 100, false, [&](double v) { o.audio.amplitude = v; }},
      {"", "--snr", -100, 200, false, [&](double v) {
         o.audio.snrDb = v;
         o.audio.noise = true;
       }},
      {"", "--tilt", -24, 24, false, [&](double v) { o.audio.tiltDbPerOctave = v; }},
      {"", "--offset", -1000, 1000, false, [&](double v) { o.audio.frequencyOffsetHz = v; }},
  };
  while (!args.atEnd()) {
    if (args.flag("-h", "--help")) {
      command.action = GenCommand::Action::kHelp;
      return command;
    }
    bool matched = false;
    for (const Numeric& n : numerics) {
      if (!args.option(n.shortName, n.name, value, error)) continue;
      if (!error.empty()) return usage(error);
      const auto whole = n.whole ? parseInteger(value, static_cast<std::int64_t>(n.min),
                                                static_cast<std::int64_t>(n.max))
                                 : std::nullopt;
      const auto real = n.whole ? std::nullopt : parseReal(value, n.min, n.max);
      if (!whole && !real) {
        std::ostringstream message;
        message.precision(16);
        message << n.name << " takes " << (n.whole ? "a whole number" : "a number") << " from "
                << n.min << " to " << n.max << ", not '" << value << "'";
        return usage(message.str());
      }
      n.set(whole ? static_cast<double>(*whole) : *real);
      matched = true;
      break;
    }
    if (matched) continue;
    if (args.option("", "--info", value, error)) {
      const std::size_t dash = value.find('-');
      const auto min = parseInteger(value.substr(0, dash), 0, 1000);
      const auto max = dash == std::string::npos ? min : parseInteger(value.substr(dash + 1), 0, 1000);
      if (!error.empty() || !min || !max || *min > *max) {
        return usage(error.empty() ? "--info takes MIN-MAX bytes (0..1000), not '" + value + "'" : error);
      }
      o.minInfo = static_cast<std::size_t>(*min);
      o.maxInfo = static_cast<std::size_t>(*max);
    } else if (args.option("", "--intervals", value, error)) {
      if (!error.empty()) return usage(error);
      o.intervalsName = value;
    } else if (args.option("", "--wav", value, error)) {
      if (!error.empty()) return usage(error);
      if (value == "-") return usage("--wav needs a file (a WAV header is finished at the end)");
      o.wavName = value;
    } else if (args.option("", "--raw", value, error)) {
      if (!error.empty()) return usage(error);
      o.rawName = value;
    } else if (args.flag("", "--noise-after-tilt")) {
      o.audio.whiteNoiseAfterTilt = true;
    } else if (args.option("", "--expect", value, error)) {
      if (!error.empty()) return usage(error);
      o.expectName = value;
    } else {
      const std::string_view arg = args.take();
      if (arg.starts_with("-") && arg != "-") return usage("unknown option '" + std::string(arg) + "'");
      if (framesGiven) return usage("more than one frame file");
      framesGiven = true;
      o.framesName = std::string(arg);
    }
  }
  if (o.intervalsName.empty() && o.wavName.empty() && o.rawName.empty()) {
    return usage("no output given (--intervals, --wav or --raw)");
  }
  if (framesGiven && o.randomFrames > 0) return usage("a frame file and --random exclude each other");
  o.effects.seed = o.seed;
  o.audio.seed = o.seed;
  return command;
}

FrameList readFrameLines(std::string_view text, std::string_view name) {
  FrameList list;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const Ax25Frame frame = parseFrameText(line);
    if (!frame.ok()) {
      list.error = std::string(name) + ":" + std::to_string(lineNumber) + ": " + frame.error;
      return list;
    }
    list.frames.push_back(withFcs(frame.bytes));
  }
  return list;
}

FrameList randomFrameList(std::size_t count, std::uint64_t seed, std::size_t minInfo,
                          std::size_t maxInfo) {
  FrameList list;
  RandomFrameMaker maker(seed);
  for (std::size_t k = 0; k < count; ++k) {
    list.frames.push_back(withFcs(parseFrameText(maker.nextText(minInfo, maxInfo)).bytes));
  }
  return list;
}

std::vector<float> randomFrameAudio(int mode, std::size_t count, std::uint64_t seed,
                                    const AudioSignalOptions& audio, bool withTone) {
  const FrameList list = randomFrameList(count, seed, 20, 100);
  TransmissionLayout layout;
  layout.silenceSeconds = 0.2;
  const AfskTones tones = *afskTonesForMode(mode);
  const AfskSignal signal(tones, transmissionBursts(list.frames, layout), {});
  if (withTone) return renderAudioSignal(signal, tones.lowHz, tones.highHz, audio);
  AudioImpairments impairments(audio, tones.lowHz, tones.highHz);
  std::vector<float> samples(static_cast<std::size_t>(signal.durationSeconds() * audio.sampleRate));
  samples.resize(impairments.process(samples));
  const std::vector<float> tail = impairments.finish();
  samples.insert(samples.end(), tail.begin(), tail.end());
  return samples;
}

std::vector<Tick> noisyFrameIntervals(int mode, std::size_t count, std::uint64_t seed, double snrDb) {
  constexpr double kRate = 22050;
  AudioSignalOptions options;
  options.sampleRate = kRate;
  options.amplitude = 0.05;
  options.noise = true;
  options.snrDb = snrDb < 0 ? 10 : snrDb;
  const std::vector<float> samples = randomFrameAudio(mode, count, seed, options, snrDb >= 0);
  struct Collect {
    std::vector<Tick> intervals;
    void feedInterval(Tick interval) { intervals.push_back(interval); }
  } found;
  const auto comparator = std::make_unique<SoftwareComparator<Collect>>(found);
  comparator->init(*toneBandForMode(mode), kRate);
  comparator->feedSamples(samples.data(), samples.size());
  comparator->finish();
  return found.intervals;
}

int runGen(const GenOptions& options, std::vector<std::string>& errors) {
  FrameList list;
  if (options.randomFrames > 0) {
    list = randomFrameList(options.randomFrames, options.seed, options.minInfo, options.maxInfo);
  } else {
    std::string text;
    std::string error;
    if (!readAll(options.framesName, text, error)) {
      errors.push_back(error);
      return 1;
    }
    list = readFrameLines(text, options.framesName == "-" ? "stdin" : options.framesName);
    if (!list.error.empty()) {
      errors.push_back(list.error);
      return 1;
    }
  }

  const AfskTones tones = *afskTonesForMode(options.mode);
  const auto bursts = transmissionBursts(list.frames, options.layout);
  std::string error;
  if (!options.intervalsName.empty()) {
    const std::vector<Tick> intervals = afskIntervals(tones, bursts, options.afsk, options.effects);
    std::ostringstream out;
    out << "# quorvel-gen: mode " << options.mode << ", " << list.frames.size() << " frames, "
        << intervals.size() << " intervals\n";
    for (Tick t : intervals) out << t << '\n';
    if (!writeAll(options.intervalsName, out.str(), error)) {
      errors.push_back(error);
      return 1;
    }
  }
  if (!options.wavName.empty() || !options.rawName.empty()) {
    const AfskSignal signal(tones, bursts, options.afsk);
    for (const bool wav : {true, false}) {
      const std::string& name = wav ? options.wavName : options.rawName;
      if (name.empty()) continue;
      AudioFileWriter writer;
      const bool ok = (wav ? writer.openWav(name, options.audio.sampleRate) : writer.openRaw(name)) &&
                      writeAudioSignal(signal, tones.lowHz, tones.highHz, options.audio, writer);
      if (!writer.close() || !ok) {
        errors.push_back(writer.error());
        return 1;
      }
    }
  }
  if (!options.expectName.empty()) {
    std::string expect;
    for (const auto& frame : list.frames) expect += monitorText(frame, "");
    if (!writeAll(options.expectName, expect, error)) {
      errors.push_back(error);
      return 1;
    }
  }
  return 0;
}
