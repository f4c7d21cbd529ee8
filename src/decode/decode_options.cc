#include "decode/decode_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "audio/front_end_plan.h"
#include "cli/command_line.h"
#include "decode/interval_text_source.h"
#include "platform/udp_receiver.h"
#include "decode/serial_interval_source.h"

namespace {

constexpr const char* kDescription =
    "Decodes AX.25 packet radio from the transitions of squared receiver audio and\n"
    "writes every frame in the monitor's log format, as TNC2 lines or as JSON.";

constexpr const char* kFooter =
    "INPUT is one or more audio files (WAV, FLAC, anything libsndfile reads), - for\n"
    "standard input, or one of --raw, --audio, --udp, --intervals, --serial. Files\n"
    "are decoded in turn into the same log, each a run of its own.\n"
    "\n"
    "With more than one channel (--channel all or a list) each channel has its own\n"
    "receive chains and totals, and in the monitor's format its own log: -o hf.log\n"
    "writes hf-1.log, hf-2.log, ...; on standard output each line starts with [N].\n"
    "A tnc2 or json log holds every channel's frames: each TNC2 line starts with\n"
    "[N], each JSON object says its channel.\n"
    "\n"
    "The monitor's log ends with the totals and the stop line when the input ends\n"
    "(or on SIGINT/SIGTERM/SIGHUP; a second one ends the program at once); a tnc2\n"
    "or json log holds only the frames, and the totals line goes to stderr.\n"
    "Overload and error lines go to stderr, and for a sound card or a UDP stream\n"
    "the audio level every few seconds. Exit status: 0 when the input was read to\n"
    "its end or a live input (standard input, a FIFO, a serial port, a sound card,\n"
    "a UDP stream) was stopped, 1 for bad or short input (shorter than its header\n"
    "announced; of any of the files) or a log or capture file that cannot be\n"
    "written (frames already decoded stay in it), 2 for a usage error, 128 + N for\n"
    "a named file broken off by signal N (totals written).\n";

// "all", or channel numbers separated by commas, each once.
bool parseChannels(const std::string& text, DecodeOptions& o, std::string& error) {
  o.channels.clear();
  o.allChannels = text == "all";
  if (o.allChannels) return true;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = std::min(text.find(',', from), text.size());
    int channel = 0;
    const char* begin = text.data() + from;
    const char* end = text.data() + comma;
    const auto [at, ec] = std::from_chars(begin, end, channel);
    if (begin == end || ec != std::errc() || at != end || channel < 1 || channel > kMaxChannels) {
      error = "--channel takes all, or channel numbers 1 to " + std::to_string(kMaxChannels) +
              " separated by commas, not '" + text + "'";
      return false;
    }
    if (std::find(o.channels.begin(), o.channels.end(), channel) != o.channels.end()) {
      error = "--channel " + text + ": channel " + std::to_string(channel) + " twice";
      return false;
    }
    o.channels.push_back(channel);
    if (comma == text.size()) return true;
    from = comma + 1;
  }
}

std::string hertz(double hz) {
  char text[32];
  std::snprintf(text, sizeof text, "%g Hz", hz);
  return text;
}

// --tones MARK,SPACE: the heard tones, the mode's distance apart (either
// order: the tones' changes carry the bits, not which one is which).
bool parseTones(const std::string& text, const ToneBand& band, int mode, DecodeOptions& o, std::string& error) {
  double a = 0.0;
  double b = 0.0;
  char extra = 0;
  if (std::sscanf(text.c_str(), "%lf,%lf%c", &a, &b, &extra) != 2 || !(a > 0.0) || !(b > 0.0) ||
      !std::isfinite(a) || !std::isfinite(b)) {
    error = "--tones takes MARK,SPACE in Hz, e.g. 1600,1800, not '" + text + "'";
    return false;
  }
  const double spacing = band.highHz - band.lowHz;
  if (std::fabs(std::fabs(b - a) - spacing) > 0.05 * spacing) {
    error = "--tones " + text + ": the tones are " + hertz(std::fabs(b - a)) + " apart, but mode " +
            std::to_string(mode) + " needs them " + hertz(spacing) + " apart (as " + hertz(band.lowHz) + " and " +
            hertz(band.highHz) + "); another mode may fit";
    return false;
  }
  o.toneShiftHz = (a + b) / 2.0 - (band.lowHz + band.highHz) / 2.0;
  return true;
}

}  // namespace

DecodeCommand parseDecodeArgs(int argc, const char* const* argv) {
  DecodeCommand command;
  DecodeOptions& o = command.options;
  CLI::App app(kDescription, "quorvel-decode");
  addConventions(app, QUORVEL_VERSION);
  app.footer(kFooter);
  std::string clock;
  std::string format;
  std::string chains;
  std::string channels;
  std::string tones;
  bool bad = false;

  const char* input = "Input (one kind)";
  app.add_option("INPUT", o.inputNames, "audio files, decoded in turn, or - for standard input")
      ->option_text("FILE...|-")->group(input);
  auto* raw = app.add_option("--raw", o.rawRate, "INPUT is raw signed 16-bit little-endian PCM at\n"
                                                 "RATE Hz, e.g. from arecord or rtl_fm; the rate of\n"
                                                 "--udp (default 48000)")
      ->option_text("RATE")->check(CLI::Range(8000, 192000))->group(input);
  auto* rawChannels = app.add_option("--raw-channels", o.rawChannels,
                                     "the channels interleaved in --raw or --udp input, or\n"
                                     "captured from --audio (default 1; for --channel all on\n"
                                     "a sound card that takes any number, 2)")
      ->option_text("N")->check(CLI::Range(1, kMaxChannels))->group(input);
  std::string card;
  auto* audioCard = app.add_option("--audio", card, "live capture from an ALSA sound device (default,\n"
                                                   "plughw:1,0, pulse, ...); SIGINT or SIGTERM ends it")
      ->option_text("DEVICE")->check(CLI::Validator([](std::string& v) {
        return v.empty() ? std::string("the sound device is empty") : std::string();
      }, "", ""))->group(input);
  auto* cardRate = app.add_option("--rate", o.cardRate, "the sample rate of --audio (default: the device's\n"
                                                       "own, 48000 where it takes any)")
      ->option_text("HZ")->check(CLI::Range(8000, 192000))->group(input);
  std::string udp;
  auto* udpInput = app.add_option("--udp", udp, "raw S16_LE datagrams as SDR programs send them (gqrx:\n"
                                               "48 kHz mono to port 7355), received on ADDR (default\n"
                                               "127.0.0.1, the loopback); SIGINT or SIGTERM ends it")
      ->option_text("[ADDR:]PORT")->check(CLI::Validator([](std::string& v) {
        return v.empty() ? std::string("the UDP port is empty") : std::string();
      }, "", ""))->group(input);
  auto* intervals = app.add_option("--intervals", o.inputName, "text, one interval in ticks (1/1193350 s) per\n"
                                                             "line, 0..65535; blank lines and # comments ignored")
      ->option_text("FILE|-")->group(input);
  auto* serial = app.add_option("--serial", o.inputName, "live DSR capture from a serial port, as the monitor\n"
                                                        "does (e.g. /dev/ttyUSB0); SIGINT or SIGTERM ends it")
      ->option_text("DEVICE")->check(CLI::Validator([](std::string& v) {
        return v.empty() ? std::string("the serial device is empty") : std::string();
      }, "", ""))->group(input);
  intervals->excludes(serial)->excludes(raw)->excludes(audioCard)->excludes(udpInput);
  serial->excludes(raw)->excludes(audioCard)->excludes(udpInput);
  audioCard->excludes(udpInput)->excludes(raw);

  app.add_option("-m,--mode", o.mode, "packet type as in the monitor's menu (default 3):\n"
                                      "1 HF 300 baud 600/800 Hz, 2 VHF 1200 baud 1300/2100 Hz,\n"
                                      "3 VHF 1200 baud 1200/2200 Hz")
      ->option_text("1|2|3")->check(CLI::Range(1, 3));
  app.add_flag("-b,--bad", bad, "also print frames whose FCS is wrong, each followed by\nthe failure line");
  app.add_option("-o,--log", o.logName, "append the log to FILE, or create it; - or none:\nstandard output")
      ->option_text("FILE")->check(CLI::Validator([](std::string& v) {
        return v.empty() ? std::string("the log name is empty") : std::string();
      }, "", ""));
  bool noFx25 = false;
  app.add_flag("--no-fx25", noFx25, "do not correct FX.25 code blocks (their frames are still\n"
                                    "decoded as plain AX.25 when they arrive intact)");
  int fixBits = 0;
  app.add_option("--fix-bits", fixBits, "repair frames whose FCS fails: 1 flips single bits, 2\n"
                                        "also pairs of adjacent bits; a repaired frame is kept only\n"
                                        "with a well-formed address field (default 0: none)")
      ->option_text("0|1|2")->check(CLI::Range(0, 2));
  std::string tracking;
  app.add_option("--tracking", tracking, "follow what real senders do: a bit rate off nominal,\n"
                                          "tones off the mode's, a frame after a single flag,\n"
                                          "clicks (clipped before the band-pass); default on\n"
                                          "for audio, off for --intervals and --serial (the\n"
                                          "plain chain, as the monitor runs it)")
      ->option_text("on|off")->check(CLI::IsMember({"on", "off"}));
  app.add_option("--clock", clock, "frame time stamps: the time of day, or the position in\n"
                                   "the input from 1970-01-01 00:00:00 (default: stream for\n"
                                   "a named file, wall for stdin and live inputs)")
      ->option_text("wall|stream")->check(CLI::IsMember({"wall", "stream"}));
  app.add_option("--format", format, "the log's format (default monitor): the monitor's, TNC2\n"
                                     "lines (SRC>DST,PATH:info) or JSON Lines, one frame a line")
      ->option_text("monitor|tnc2|json")->check(CLI::IsMember({"monitor", "tnc2", "json"}));
  auto* timestamps = app.add_flag("--timestamps", o.timestamps,
                                  "tnc2: each line starts with the frame's time in UTC,\n"
                                  "2026-12-22T14:03:27.123Z, on the --clock");

  const char* audio = "Audio options";
  auto* channel = app.add_option("--channel", channels, "the channels to decode, from 1 (default 1): one, a\n"
                                                      "list (1,3), or all; each has its own receive chains,\n"
                                                      "and with more than one its own log")
      ->option_text("all|N[,N...]")->group(audio);
  app.add_option("--chains", chains, "the receive chains. auto (default in mode 3): one\n"
                                     "chain whose equalisation follows the balance of the two\n"
                                     "tones. 1, 3 or 5: chains side by side on fixed, differently\n"
                                     "equalised audio, each transmission counted and printed\n"
                                     "once (3: flat, de-emphasis and pre-emphasis undone,\n"
                                     "default in mode 1; 5: the halfway tilts too, default in\n"
                                     "mode 2; 1: flat only)")
      ->option_text("auto|1|3|5")->check(CLI::IsMember({"auto", "1", "3", "5"}))->group(audio);
  auto* bare = app.add_flag("--bare", o.bareComparator, "no band-pass filter: a bare comparator on the audio")
      ->group(audio);
  auto* toneOption = app.add_option("--tones", tones, "the tones heard when they are not the mode's, the\n"
                                                     "mode's distance apart (HF: -m 1 --tones 1600,1800 or\n"
                                                     "2110,2310): the audio is moved onto the mode's tones")
      ->option_text("MARK,SPACE")->group(audio);
  double offset = 0.0;
  auto* offsetOption = app.add_option("--offset", offset, "the tones heard lie HZ above the mode's (below when\n"
                                                         "negative), e.g. a receiver tuned a little off")
      ->option_text("HZ")->check(CLI::Range(-20000.0, 20000.0))->group(audio);
  toneOption->excludes(offsetOption);

  addOutputOptions(app, o.outputs);

  command.line = parseCommandLine(app, argc, argv);
  if (command.line.action != CommandLine::Action::kRun) return command;
  auto usage = [&](std::string message) {
    command.line.action = CommandLine::Action::kUsageError;
    command.line.text = std::move(message);
    return command;
  };
  o.logBadFrames = bad ? 1 : 0;
  o.fx25 = !noFx25;
  o.fixBits = static_cast<std::uint8_t>(fixBits);
  if (o.logName == "-") o.logName.clear();
  if (clock == "wall") o.clock = ClockKind::kWall;
  if (clock == "stream") o.clock = ClockKind::kStream;
  if (format == "tnc2") o.format = LogFormat::kTnc2;
  if (format == "json") o.format = LogFormat::kJson;
  if (*timestamps && o.format != LogFormat::kTnc2) return usage("--timestamps needs --format tnc2");
  if (chains == "auto") o.chains = kFollowingChain;
  if (!chains.empty() && chains != "auto") o.chains = chains[0] - '0';
  const bool named = *intervals || *serial || *audioCard || *udpInput;
  if (named && !o.inputNames.empty()) return usage("more than one input");
  if (*intervals) o.input = InputKind::kIntervals;
  if (*serial) o.input = InputKind::kSerial;
  if (*audioCard) {
    o.input = InputKind::kSoundCard;
    o.inputName = card;
  }
  if (*udpInput) {
    o.input = InputKind::kUdp;
    o.inputName = udp;
    if (!*raw) o.rawRate = kDefaultUdpRate;
    std::string address;
    std::string port;
    std::string error;
    if (!UdpReceiver::parseEndpoint(udp, address, port, error)) return usage("--udp " + error);
  }
  if (!o.inputNames.empty()) {
    o.input = *raw ? InputKind::kRawAudio : InputKind::kAudio;
    o.inputName = o.inputNames.front();
  }
  if (*raw && o.input != InputKind::kRawAudio && o.input != InputKind::kUdp) {
    return usage("--raw needs a FILE, - or --udp");
  }
  if (o.input == InputKind::kNone) return usage("no input given");
  if (*cardRate && o.input != InputKind::kSoundCard) return usage("--rate is the rate of --audio (--raw gives a raw input's)");
  if (*rawChannels && o.input != InputKind::kRawAudio && o.input != InputKind::kUdp &&
      o.input != InputKind::kSoundCard) {
    return usage("--raw-channels is for --raw, --udp and --audio input (a file tells its channels)");
  }
  if (!isAudioInput(o.input)) {
    for (const CLI::Option* audioOnly : {channel, bare, toneOption, offsetOption}) {
      if (*audioOnly) return usage(audioOnly->get_name() + " needs audio input");
    }
  }
  std::string error;
  if (*channel && !parseChannels(channels, o, error)) return usage(error);
  // A raw stream has the channels it is told.
  if (o.input == InputKind::kRawAudio || o.input == InputKind::kUdp) {
    const int have = std::max(o.rawChannels, 1);
    for (int c : o.channels) {
      if (c > have) {
        return usage("--channel " + channels + ": the input has " + std::to_string(have) +
                     (have == 1 ? " channel" : " channels") + " (--raw-channels)");
      }
    }
  }
  const ToneBand band = *toneBandForMode(o.mode);
  if (*toneOption && !parseTones(tones, band, o.mode, o, error)) return usage(error);
  if (*offsetOption) o.toneShiftHz = offset;
  if (o.toneShiftHz != 0.0) {
    if (o.bareComparator) return usage("--bare cannot move the tones (--tones, --offset)");
    if (bandBottomHz(band) + o.toneShiftHz <= 0.0) {
      return usage((*toneOption ? "--tones " + tones : "--offset " + hertz(o.toneShiftHz)) +
                   ": the band around the tones would reach below 0 Hz");
    }
  }
  if (o.chains == 0) o.chains = defaultChains(o.mode);
  o.tracking = tracking.empty() ? isAudioInput(o.input) : tracking == "on";
  return command;
}

bool isLiveInput(const DecodeOptions& options) {
  return options.input == InputKind::kSerial || options.input == InputKind::kSoundCard ||
         options.input == InputKind::kUdp || options.inputName == "-";
}

ClockKind effectiveClock(const DecodeOptions& options) {
  if (options.clock != ClockKind::kDefault) return options.clock;
  return isLiveInput(options) ? ClockKind::kWall : ClockKind::kStream;
}

std::unique_ptr<IntervalSource> openIntervalSource(const DecodeOptions& options) {
  switch (options.input) {
    case InputKind::kIntervals:
      return std::make_unique<IntervalTextSource>(options.inputName);
    case InputKind::kSerial:
      return std::make_unique<SerialIntervalSource>(options.inputName);
    case InputKind::kNone:
    case InputKind::kAudio:
    case InputKind::kRawAudio:
    case InputKind::kSoundCard:
    case InputKind::kUdp:
      break;
  }
  // No command line without an input; audio goes to AudioDecodeSession.
  return nullptr;
}
