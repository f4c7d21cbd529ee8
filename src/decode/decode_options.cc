/*
 * Turns the command line and an optional configuration file into DecodeOptions, or into an action
 * other than running, such as a usage error. parseDecodeArgs has the add functions declare the
 * options first; CLI11 writes plain values straight into DecodeOptions, and those that need more
 * work into the Given structs, beside the option pointers that tell whether an option was given.
 * After parsing, the finish functions check combinations and fill in the rest. Their order
 * matters: the input kind is settled before the audio and pace checks read it.
 */
#include "decode/decode_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "cli/command_line.h"
#include "core/packet_mode.h"
#include "dsp/front_end_plan.h"
#include "platform/udp_receiver.h"

namespace quorvel {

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
  // What is given replaces the list held so far. "all" leaves the list empty and is told by
  // allChannels alone, since the number of channels is not known here.
  o.channels.clear();
  o.allChannels = text == "all";
  if (o.allChannels) return true;
  std::size_t from = 0;
  for (;;) {
    // After the last number find returns npos, which min turns into the text's size; that value
    // ends the loop below. "1,3" gives comma 1, then from 2 and comma 3, the size.
    const std::size_t comma = std::min(text.find(',', from), text.size());
    int channel = 0;
    const char* begin = text.data() + from;
    const char* end = text.data() + comma;
    const auto [at, ec] = std::from_chars(begin, end, channel);
    // An empty piece ("1,,3", or "1," at its end) is caught by begin == end, trailing characters
    // ("1x") by at != end, and a number too large for int by ec.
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

// For messages: %g drops trailing zeros, so 1200.0 reads "1200 Hz", and its six significant digits
// fit the buffer with room to spare.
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
  // The %c is there to fail: it matches any character left after the second number, a blank too,
  // and makes the count 3 instead of 2. Written as !(a > 0.0), the test refuses NaN as well as
  // zero and negative values; infinity needs isfinite.
  if (std::sscanf(text.c_str(), "%lf,%lf%c", &a, &b, &extra) != 2 || !(a > 0.0) || !(b > 0.0) || !std::isfinite(a) ||
      !std::isfinite(b)) {
    error = "--tones takes MARK,SPACE in Hz, e.g. 1600,1800, not '" + text + "'";
    return false;
  }
  const double spacing = band.highHz - band.lowHz;
  // The distance may be off by 5 percent of the mode's. With tones of 600 and 800 Hz the spacing
  // is 200 and the tolerance 10, so 1600,1805 passes and 1600,1815 is refused.
  if (std::fabs(std::fabs(b - a) - spacing) > 0.05 * spacing) {
    error = "--tones " + text + ": the tones are " + hertz(std::fabs(b - a)) + " apart, but mode " +
            std::to_string(mode) + " needs them " + hertz(spacing) + " apart (as " + hertz(band.lowHz) + " and " +
            hertz(band.highHz) + "); another mode may fit";
    return false;
  }
  // The shift is the distance between the two midpoints, so a small error in the spacing is shared
  // by both tones. For 1600,1800 heard in a mode at 600/800 Hz it is 1700 - 700 = 1000.
  o.toneShiftHz = (a + b) / 2.0 - (band.lowHz + band.highHz) / 2.0;
  return true;
}

// What the option groups leave to be checked and worked out once the
// command line is parsed: the options given, and the values kept as text.
struct InputGiven {
  // The app owns the options these pointers name, so they are good only as long as it lives.
  // Testing *option after parsing tells whether the option was given, on the command line or in
  // the configuration file, which a value equal to the default could not.
  CLI::Option* raw = nullptr;
  CLI::Option* rawChannels = nullptr;
  CLI::Option* audioCard = nullptr;
  CLI::Option* cardRate = nullptr;
  CLI::Option* udp = nullptr;
  CLI::Option* intervals = nullptr;
  CLI::Option* serial = nullptr;
  std::string card;
  std::string udpEndpoint;
};

struct ReceiveGiven {
  bool bad = false;
  bool noFx25 = false;
  int fixBits = 0;
  // Empty when not given: the default depends on the input kind, which is known only after
  // finishInput.
  std::string tracking;
  // Filled by addAudioOptions, where --chains is declared, but read by finishReceive with the rest
  // of this struct.
  std::string chains;
};

struct LogGiven {
  // An empty clock or format means not given, and finishLog then leaves the default in
  // DecodeOptions alone.
  std::string clock;
  std::string format;
  CLI::Option* timestamps = nullptr;
};

struct RunGiven {
  CLI::Option* realtime = nullptr;
  CLI::Option* waitClient = nullptr;
};

struct AudioGiven {
  CLI::Option* channel = nullptr;
  CLI::Option* bare = nullptr;
  CLI::Option* tones = nullptr;
  CLI::Option* offset = nullptr;
  std::string channels;
  std::string toneText;
  double offsetHz = 0.0;
};

// A CLI11 validator returns the error text, or an empty string when the value is accepted. The
// lambda keeps its own copy of what, because it runs during parsing, long after the argument here
// is gone.
CLI::Validator notEmpty(const std::string& what) {
  return CLI::Validator([what](std::string& v) { return v.empty() ? what + " is empty" : std::string(); }, "", "");
}

void addInputOptions(CLI::App& app, DecodeOptions& o, InputGiven& given) {
  const char* input = "Input (one kind)";
  app.add_option("INPUT", o.inputNames, "audio files, decoded in turn, or - for standard input")
      ->option_text("FILE...|-")
      ->group(input);
  given.raw = app.add_option("--raw", o.rawRate,
                             "INPUT is raw signed 16-bit little-endian PCM at\n"
                             "RATE Hz, e.g. from arecord or rtl_fm; the rate of\n"
                             "--udp (default 48000)")
                  ->option_text("RATE")
                  ->check(inRange(8000, 192000))
                  ->group(input);
  given.rawChannels = app.add_option("--raw-channels", o.rawChannels,
                                     "the channels interleaved in --raw or --udp input, or\n"
                                     "captured from --audio (default 1; for --channel all on\n"
                                     "a sound card that takes any number, 2)")
                          ->option_text("N")
                          ->check(inRange(1, kMaxChannels))
                          ->group(input);
  given.audioCard = app.add_option("--audio", given.card,
                                   "live capture from an ALSA sound device (default,\n"
                                   "plughw:1,0, pulse, ...); SIGINT or SIGTERM ends it")
                        ->option_text("DEVICE")
                        ->check(notEmpty("the sound device"))
                        ->group(input);
  given.cardRate = app.add_option("--rate", o.cardRate,
                                  "the sample rate of --audio (default: the device's\n"
                                  "own, 48000 where it takes any)")
                       ->option_text("HZ")
                       ->check(inRange(8000, 192000))
                       ->group(input);
  given.udp = app.add_option("--udp", given.udpEndpoint,
                             "raw S16_LE datagrams as SDR programs send them (gqrx:\n"
                             "48 kHz mono to port 7355), received on ADDR (default\n"
                             "127.0.0.1, the loopback); SIGINT or SIGTERM ends it")
                  ->option_text("[ADDR:]PORT")
                  ->check(notEmpty("the UDP port"))
                  ->group(input);
  // This option and --serial both write o.inputName directly. They exclude each other, so one
  // cannot overwrite the other's name.
  given.intervals = app.add_option("--intervals", o.inputName,
                                   "text, one interval in ticks (1/1193350 s) per\n"
                                   "line, 0..65535; blank lines and # comments ignored")
                        ->option_text("FILE|-")
                        ->group(input);
  given.serial = app.add_option("--serial", o.inputName,
                                "live DSR capture from a serial port, as the monitor\n"
                                "does (e.g. /dev/ttyUSB0); SIGINT or SIGTERM ends it")
                     ->option_text("DEVICE")
                     ->check(notEmpty("the serial device"))
                     ->group(input);
  // CLI11 makes an exclusion hold both ways, so each pair is named once. --raw stays allowed with
  // --udp, where it gives the rate. INPUT is not in these lists; finishInput refuses it beside a
  // named input.
  given.intervals->excludes(given.serial)->excludes(given.raw)->excludes(given.audioCard)->excludes(given.udp);
  given.serial->excludes(given.raw)->excludes(given.audioCard)->excludes(given.udp);
  given.audioCard->excludes(given.udp)->excludes(given.raw);
}

void addReceiveOptions(CLI::App& app, DecodeOptions& o, ReceiveGiven& given) {
  app.add_option("-m,--mode", o.mode,
                 "packet type as in the monitor's menu (default 3):\n"
                 "1 HF 300 baud 600/800 Hz, 2 VHF 1200 baud 1300/2100 Hz,\n"
                 "3 VHF 1200 baud 1200/2200 Hz; and 4 VHF/UHF 9600 baud G3RUH\n"
                 "(scrambled baseband from a receiver's data port, audio\n"
                 "at 38400 Hz or more)")
      ->option_text("1|2|3|4")
      ->check(inRange(1, 4));
  app.add_flag("-b,--bad", given.bad, "also print frames whose FCS is wrong, each followed by\nthe failure line");
  app.add_flag("--no-fx25", given.noFx25,
               "do not correct FX.25 code blocks (their frames are still\n"
               "decoded as plain AX.25 when they arrive intact)");
  app.add_option("--fix-bits", given.fixBits,
                 "repair frames whose FCS fails: 1 flips single bits, 2\n"
                 "also pairs of adjacent bits; a repaired frame is kept only\n"
                 "with a well-formed address field (default 0: none)")
      ->option_text("0|1|2")
      ->check(inRange(0, 2));
  app.add_option("--tracking", given.tracking,
                 "follow what real senders do: a bit rate off nominal,\n"
                 "tones off the mode's (or off --tones, --offset: found\n"
                 "and moved back), a frame after a single flag, clicks\n"
                 "(clipped before the band-pass); default on\n"
                 "for audio, off for --intervals and --serial (the\n"
                 "plain chain, as the monitor runs it)")
      ->option_text("on|off")
      ->check(CLI::IsMember({"on", "off"}));
}

void addLogOptions(CLI::App& app, DecodeOptions& o, LogGiven& given) {
  app.add_option("-o,--log", o.logName, "append the log to FILE, or create it; - or none:\nstandard output")
      ->option_text("FILE")
      ->check(notEmpty("the log name"));
  app.add_option("--clock", given.clock,
                 "frame time stamps: the time of day, or the position in\n"
                 "the input from 1970-01-01 00:00:00 (default: stream for\n"
                 "a named file, wall for stdin and live inputs)")
      ->option_text("wall|stream")
      ->check(CLI::IsMember({"wall", "stream"}));
  app.add_option("--format", given.format,
                 "the log's format (default monitor): the monitor's, TNC2\n"
                 "lines (SRC>DST,PATH:info) or JSON Lines, one frame a line")
      ->option_text("monitor|tnc2|json")
      ->check(CLI::IsMember({"monitor", "tnc2", "json"}));
  given.timestamps = app.add_flag("--timestamps", o.timestamps,
                                  "tnc2: each line starts with the frame's time in UTC,\n"
                                  "2026-12-22T14:03:27.123Z, on the --clock");
}

void addRunOptions(CLI::App& app, DecodeOptions& o, RunGiven& given) {
  const char* run = "Pace";
  given.realtime = app.add_flag("--realtime", o.realtime,
                                "read a named file at its own pace (its sample rate, its\n"
                                "intervals' ticks), as a receiver would hear it, to feed\n"
                                "clients or a demo; frames carry the time of day unless\n"
                                "--clock stream")
                       ->group(run);
  given.waitClient = app.add_flag("--wait-client", o.waitClient,
                                  "decode nothing until the first KISS or AGW client has\n"
                                  "connected (with --kiss-port or --agw-port)")
                         ->group(run);
}

// Must run after finishInput, which sets o.input. A port of 0 means that output is off, and with
// both off there would be no client to wait for.
std::string finishRun(const DecodeOptions& o, const RunGiven& given) {
  if (*given.realtime &&
      (o.input == InputKind::kSerial || o.input == InputKind::kSoundCard || o.input == InputKind::kUdp)) {
    return "--realtime is for files: a live input comes at its own pace";
  }
  if (*given.waitClient && o.outputs.kissPort == 0 && o.outputs.agwPort == 0) {
    return "--wait-client needs --kiss-port or --agw-port";
  }
  return {};
}

void addAudioOptions(CLI::App& app, DecodeOptions& o, ReceiveGiven& receive, AudioGiven& given) {
  const char* audio = "Audio options";
  given.channel = app.add_option("--channel", given.channels,
                                 "the channels to decode, from 1 (default 1): one, a\n"
                                 "list (1,3), or all; each has its own receive chains,\n"
                                 "and with more than one its own log")
                      ->option_text("all|N[,N...]")
                      ->group(audio);
  app.add_option("--chains", receive.chains,
                 "the receive chains. auto (default in mode 3): one\n"
                 "chain whose equalisation follows the balance of the two\n"
                 "tones. 1, 3 or 5: chains side by side on fixed, differently\n"
                 "equalised audio, each transmission counted and printed\n"
                 "once (3: flat, de-emphasis and pre-emphasis undone,\n"
                 "default in mode 1; 5: the halfway tilts too, default in\n"
                 "mode 2; 1: flat only). Mode 4: 3 (default) or 5 low-passes\n"
                 "and envelopes side by side, 1 (also auto) the first alone")
      ->option_text("auto|1|3|5")
      ->check(CLI::IsMember({"auto", "1", "3", "5"}))
      ->group(audio);
  given.bare =
      app.add_flag("--bare", o.bareComparator, "no band-pass filter: a bare comparator on the audio")->group(audio);
  given.tones = app.add_option("--tones", given.toneText,
                               "the tones heard when they are not the mode's, the\n"
                               "mode's distance apart (HF: -m 1 --tones 1600,1800 or\n"
                               "2110,2310): the audio is moved onto the mode's tones")
                    ->option_text("MARK,SPACE")
                    ->group(audio);
  given.offset = app.add_option("--offset", given.offsetHz,
                                "the tones heard lie HZ above the mode's (below when\n"
                                "negative), e.g. a receiver tuned a little off")
                     ->option_text("HZ")
                     ->check(inRange(-20000.0, 20000.0))
                     ->group(audio);
  // Both options end up in toneShiftHz, so only one of them may set it.
  given.tones->excludes(given.offset);
}

// The steps after parsing, in the order their errors are told; each
// returns a usage error, or nothing.
void finishReceive(DecodeOptions& o, const ReceiveGiven& given) {
  // Nothing can fail here: the option checks have limited fixBits to 0 to 2, which fits the
  // narrower type, and chains to "auto" or a single digit.
  o.logBadFrames = given.bad ? 1 : 0;
  o.fx25 = !given.noFx25;
  o.fixBits = static_cast<std::uint8_t>(given.fixBits);
  if (given.chains == "auto") o.chains = kFollowingChain;
  // The one digit is converted by hand: "5" gives '5' - '0' = 5. When --chains is not given,
  // o.chains keeps its value and parseDecodeArgs chooses the mode's default if that is 0.
  if (!given.chains.empty() && given.chains != "auto") o.chains = given.chains[0] - '0';
}

std::string finishLog(DecodeOptions& o, const LogGiven& given) {
  // "-" and no name both mean standard output; from here on the empty name stands for either.
  if (o.logName == "-") o.logName.clear();
  if (given.clock == "wall") o.clock = ClockKind::kWall;
  if (given.clock == "stream") o.clock = ClockKind::kStream;
  if (given.format == "tnc2") o.format = LogFormat::kTnc2;
  if (given.format == "json") o.format = LogFormat::kJson;
  // Tested after the format is set above, since it compares the format that will be used.
  if (*given.timestamps && o.format != LogFormat::kTnc2) return "--timestamps needs --format tnc2";
  return {};
}

std::string finishInput(DecodeOptions& o, const InputGiven& given) {
  // The exclusions declared with the options already keep these four apart, so what remains to
  // refuse here is one of them together with INPUT.
  const bool named = *given.intervals || *given.serial || *given.audioCard || *given.udp;
  if (named && !o.inputNames.empty()) return "more than one input";
  if (*given.intervals) o.input = InputKind::kIntervals;
  if (*given.serial) o.input = InputKind::kSerial;
  if (*given.audioCard) {
    o.input = InputKind::kSoundCard;
    o.inputName = given.card;
  }
  if (*given.udp) {
    o.input = InputKind::kUdp;
    o.inputName = given.udpEndpoint;
    // Given with --udp, --raw has already put its rate into o.rawRate; without it that rate is set
    // here.
    if (!*given.raw) o.rawRate = kDefaultUdpRate;
    std::string address;
    std::string port;
    std::string error;
    // Parsed here just to tell a malformed endpoint as a usage error before anything is opened.
    // The address and port found are dropped, and inputName keeps the text as given.
    if (!UdpReceiver::parseEndpoint(given.udpEndpoint, address, port, error)) return "--udp " + error;
  }
  if (!o.inputNames.empty()) {
    // Reached with names only when no named input was given, so this cannot replace a kind set
    // above. inputName takes the first file, while inputNames keeps them all for decoding in turn.
    o.input = *given.raw ? InputKind::kRawAudio : InputKind::kAudio;
    o.inputName = o.inputNames.front();
  }
  // Comes before the test for no input, so that --raw alone gets the message that says what it
  // needs instead of the general one.
  if (*given.raw && o.input != InputKind::kRawAudio && o.input != InputKind::kUdp) {
    return "--raw needs a FILE, - or --udp";
  }
  if (o.input == InputKind::kNone) return "no input given";
  if (*given.cardRate && o.input != InputKind::kSoundCard) {
    return "--rate is the rate of --audio (--raw gives a raw input's)";
  }
  if (*given.rawChannels && o.input != InputKind::kRawAudio && o.input != InputKind::kUdp &&
      o.input != InputKind::kSoundCard) {
    return "--raw-channels is for --raw, --udp and --audio input (a file tells its channels)";
  }
  return {};
}

std::string finishAudio(DecodeOptions& o, const AudioGiven& given) {
  if (!isAudioInput(o.input)) {
    // Testing the options rather than their values also refuses one given with its default value,
    // and get_name puts the option at fault into the message.
    for (const CLI::Option* audioOnly : {given.channel, given.bare, given.tones, given.offset}) {
      if (*audioOnly) return audioOnly->get_name() + " needs audio input";
    }
  }
  std::string error;
  if (*given.channel && !parseChannels(given.channels, o, error)) return error;
  // A raw stream has the channels it is told.
  if (o.input == InputKind::kRawAudio || o.input == InputKind::kUdp) {
    // Without --raw-channels the count may be 0, which stands for one channel here. With
    // --raw-channels 2, --channel 1,3 is refused at 3; --channel all leaves the list empty and
    // passes. Files and sound cards are not checked here, as their channel count is not known yet.
    const int have = std::max(o.rawChannels, 1);
    for (int c : o.channels) {
      if (c > have) {
        return "--channel " + given.channels + ": the input has " + std::to_string(have) +
               (have == 1 ? " channel" : " channels") + " (--raw-channels)";
      }
    }
  }
  // Mode 4 has to return before the tone band is looked up: the code below dereferences that
  // result without a test.
  if (o.mode == kG3ruhMode.number) {
    // Baseband has no tones to move and always its low-pass.
    for (const CLI::Option* toneOnly : {given.bare, given.tones, given.offset}) {
      if (*toneOnly) return toneOnly->get_name() + " is for the modes with tones (1 to 3), not mode 4";
    }
    return {};
  }
  // Only modes 1 to 3 get this far: the option's range check allows 1 to 4, and mode 4 has
  // returned.
  const ToneBand band = *toneBandForMode(o.mode);
  if (*given.tones && !parseTones(given.toneText, band, o.mode, o, error)) return error;
  if (*given.offset) o.toneShiftHz = given.offsetHz;
  // A shift of exactly 0 counts as none, so --bare is still accepted with --offset 0 or with
  // --tones naming the mode's own tones.
  if (o.toneShiftHz != 0.0) {
    if (o.bareComparator) return "--bare cannot move the tones (--tones, --offset)";
    // The lower edge of the band is tested, not the lower tone, so a downward shift can be refused
    // although both tones would stay above 0 Hz.
    if (bandBottomHz(band) + o.toneShiftHz <= 0.0) {
      return (*given.tones ? "--tones " + given.toneText : "--offset " + hertz(o.toneShiftHz)) +
             ": the band around the tones would reach below 0 Hz";
    }
  }
  return {};
}

}  // namespace

// CLI11 writes through references into command.options and the local Given structs, so all of them
// must stay in place until parsing and the finish steps are done. The result holds values only,
// and nothing in it points back to the app or the structs.
DecodeCommand parseDecodeArgs(int argc, const char* const* argv) {
  DecodeCommand command;
  DecodeOptions& o = command.options;
  CLI::App app(kDescription, "quorvel-decode");
  addConventions(app, QUORVEL_VERSION);
  app.footer(kFooter);
  InputGiven input;
  ReceiveGiven receive;
  LogGiven log;
  AudioGiven audio;
  RunGiven pace;
  addInputOptions(app, o, input);
  addReceiveOptions(app, o, receive);
  addLogOptions(app, o, log);
  addAudioOptions(app, o, receive, audio);
  addRunOptions(app, o, pace);
  addOutputOptions(app, o.outputs);
  // Every long option is also a key of a configuration file (INI or TOML,
  // "kiss-port = 8001"); the command line overrides it. A key that is no
  // option is an error, not a setting silently ignored.
  app.set_config("--config", "",
                 "read options from FILE, INI or TOML: each long option\n"
                 "a key (kiss-port = 8001, audio = \"plughw:1,0\", bad =\n"
                 "true); the command line overrides it")
      ->option_text("FILE");
  app.allow_config_extras(CLI::config_extras_mode::error);

  command.line = parseCommandLine(app, argc, argv);
  // On any other action the options have not been checked or completed, so a caller has to look at
  // line.action before using them.
  if (command.line.action != CommandLine::Action::kRun) return command;
  finishReceive(o, receive);
  // The first error wins: once error is set the later steps are skipped, so they may rely on the
  // earlier ones having succeeded. finishAudio and finishRun need the input kind from finishInput.
  std::string error = finishLog(o, log);
  if (error.empty()) error = finishInput(o, input);
  if (error.empty()) error = finishAudio(o, audio);
  if (error.empty()) error = finishRun(o, pace);
  if (error.empty()) error = checkOutputOptions(o.outputs);
  if (!error.empty()) {
    // Errors found here take the same way out as those of the parser, so the caller has one case
    // to handle.
    command.line.action = CommandLine::Action::kUsageError;
    command.line.text = std::move(error);
    return command;
  }
  // 0 means that no chains were chosen. The default depends on the mode, which may itself come
  // from the command line or the configuration file, so it cannot be set before parsing.
  if (o.chains == 0) o.chains = defaultChains(o.mode);
  // Needs the input kind too: without --tracking it is on for audio and off for --intervals and
  // --serial. When given, "on" yields true and the only other accepted value, "off", false.
  o.tracking = receive.tracking.empty() ? isAudioInput(o.input) : receive.tracking == "on";
  return command;
}

// Standard input counts as live whatever its format, so "--raw 48000 -" and "--intervals -" are
// live just like a serial port.
bool isLiveInput(const DecodeOptions& options) {
  return options.input == InputKind::kSerial || options.input == InputKind::kSoundCard ||
         options.input == InputKind::kUdp || options.inputName == "-";
}

// An explicit --clock wins over everything, then --realtime, then the kind of input. A named file
// thus gets the stream clock, with --realtime the wall clock, and with --realtime --clock stream
// the stream clock again.
ClockKind effectiveClock(const DecodeOptions& options) {
  if (options.clock != ClockKind::kDefault) return options.clock;
  if (options.realtime) return ClockKind::kWall;
  return isLiveInput(options) ? ClockKind::kWall : ClockKind::kStream;
}

}  // namespace quorvel
