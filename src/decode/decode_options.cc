#include "decode/decode_options.h"

#include "cli/command_line.h"
#include "decode/interval_text_source.h"
#include "decode/serial_interval_source.h"

namespace {

constexpr const char* kDescription =
    "Decodes AX.25 packet radio from the transitions of squared receiver audio and\n"
    "writes every frame in the monitor's log format, as TNC2 lines or as JSON.";

constexpr const char* kFooter =
    "INPUT is an audio file (WAV, FLAC, anything libsndfile reads), - for standard\n"
    "input, or one of --raw, --intervals, --serial.\n"
    "\n"
    "The monitor's log ends with the totals and the stop line when the input ends\n"
    "(or on SIGINT/SIGTERM/SIGHUP; a second one ends the program at once); a tnc2\n"
    "or json log holds only the frames, and the totals line goes to stderr.\n"
    "Overload and error lines go to stderr. Exit status: 0 when the input was read\n"
    "to its end or a live input (standard input, a FIFO, a serial port) was\n"
    "stopped, 1 for bad or short input (shorter than its header announced) or a\n"
    "log or capture file that cannot be written (frames already decoded stay in\n"
    "it), 2 for a usage error, 128 + N for a named file broken off by signal N\n"
    "(totals written).\n";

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
  std::string audioName;
  bool bad = false;

  const char* input = "Input (one)";
  app.add_option("INPUT", audioName, "an audio file, or - for standard input")
      ->option_text("FILE|-")->group(input);
  auto* raw = app.add_option("--raw", o.rawRate, "INPUT is raw signed 16-bit little-endian mono PCM at\n"
                                                 "RATE Hz, e.g. from arecord or rtl_fm")
      ->option_text("RATE")->check(CLI::Range(8000, 192000))->group(input);
  auto* intervals = app.add_option("--intervals", o.inputName, "text, one interval in ticks (1/1193350 s) per\n"
                                                             "line, 0..65535; blank lines and # comments ignored")
      ->option_text("FILE|-")->group(input);
  auto* serial = app.add_option("--serial", o.inputName, "live DSR capture from a serial port, as the monitor\n"
                                                        "does (e.g. /dev/ttyUSB0); SIGINT or SIGTERM ends it")
      ->option_text("DEVICE")->check(CLI::Validator([](std::string& v) {
        return v.empty() ? std::string("the serial device is empty") : std::string();
      }, "", ""))->group(input);
  intervals->excludes(serial)->excludes(raw);
  serial->excludes(raw);

  app.add_option("-m,--mode", o.mode, "packet type as in the monitor's menu (default 3):\n"
                                      "1 HF 300 baud 600/800 Hz, 2 VHF 1200 baud 1300/2100 Hz,\n"
                                      "3 VHF 1200 baud 1200/2200 Hz")
      ->option_text("1|2|3")->check(CLI::Range(1, 3));
  app.add_flag("-b,--bad", bad, "also print frames whose FCS is wrong, each followed by\nthe failure line");
  app.add_option("-o,--log", o.logName, "append the log to FILE, or create it; - or none:\nstandard output")
      ->option_text("FILE")->check(CLI::Validator([](std::string& v) {
        return v.empty() ? std::string("the log name is empty") : std::string();
      }, "", ""));
  app.add_option("--clock", clock, "frame time stamps: the time of day, or the position in\n"
                                   "the input from 1970-01-01 00:00:00 (default: stream for\n"
                                   "a named file, wall for stdin and --serial)")
      ->option_text("wall|stream")->check(CLI::IsMember({"wall", "stream"}));
  app.add_option("--format", format, "the log's format (default monitor): the monitor's, TNC2\n"
                                     "lines (SRC>DST,PATH:info) or JSON Lines, one frame a line")
      ->option_text("monitor|tnc2|json")->check(CLI::IsMember({"monitor", "tnc2", "json"}));
  auto* timestamps = app.add_flag("--timestamps", o.timestamps,
                                  "tnc2: each line starts with the frame's time in UTC,\n"
                                  "2026-12-22T14:03:27.123Z, on the --clock");

  const char* audio = "Audio options";
  app.add_option("--channel", o.channel, "the channel of a multi-channel file (default 1)")
      ->option_text("N")->check(CLI::Range(1, 1024))->group(audio);
  app.add_option("--chains", chains, "the receive chains. auto (default in mode 3): one\n"
                                     "chain whose equalisation follows the balance of the two\n"
                                     "tones. 1, 3 or 5: chains side by side on fixed, differently\n"
                                     "equalised audio, each transmission counted and printed\n"
                                     "once (3: flat, de-emphasis and pre-emphasis undone,\n"
                                     "default in mode 1; 5: the halfway tilts too, default in\n"
                                     "mode 2; 1: flat only)")
      ->option_text("auto|1|3|5")->check(CLI::IsMember({"auto", "1", "3", "5"}))->group(audio);
  app.add_flag("--bare", o.bareComparator, "no band-pass filter: a bare comparator on the audio")->group(audio);

  addOutputOptions(app, o.outputs);

  command.line = parseCommandLine(app, argc, argv);
  if (command.line.action != CommandLine::Action::kRun) return command;
  auto usage = [&](std::string message) {
    command.line.action = CommandLine::Action::kUsageError;
    command.line.text = std::move(message);
    return command;
  };
  o.logBadFrames = bad ? 1 : 0;
  if (o.logName == "-") o.logName.clear();
  if (clock == "wall") o.clock = ClockKind::kWall;
  if (clock == "stream") o.clock = ClockKind::kStream;
  if (format == "tnc2") o.format = LogFormat::kTnc2;
  if (format == "json") o.format = LogFormat::kJson;
  if (*timestamps && o.format != LogFormat::kTnc2) return usage("--timestamps needs --format tnc2");
  if (chains == "auto") o.chains = kFollowingChain;
  if (!chains.empty() && chains != "auto") o.chains = chains[0] - '0';
  const bool named = *intervals || *serial;
  if (named && !audioName.empty()) return usage("more than one input");
  if (*intervals) o.input = InputKind::kIntervals;
  if (*serial) o.input = InputKind::kSerial;
  if (!audioName.empty()) {
    o.input = *raw ? InputKind::kRawAudio : InputKind::kAudio;
    o.inputName = audioName;
  }
  if (*raw && o.input != InputKind::kRawAudio) return usage("--raw needs a FILE or -");
  if (o.input == InputKind::kNone) return usage("no input given");
  if (o.chains == 0) o.chains = defaultChains(o.mode);
  return command;
}

bool isLiveInput(const DecodeOptions& options) {
  return options.input == InputKind::kSerial || options.inputName == "-";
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
      break;
  }
  // No command line without an input; audio goes to AudioDecodeSession.
  return nullptr;
}
