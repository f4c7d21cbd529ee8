#include "decode/decode_options.h"

#include "decode/argument_reader.h"
#include "decode/interval_text_source.h"
#include "decode/serial_interval_source.h"

namespace {

constexpr std::string_view kHelp =
    "Usage: quorvel-decode [-m MODE] [-b] [-o LOG] [--clock wall|stream] INPUT\n"
    "Decodes AX.25 packet radio from the transitions of squared receiver audio and\n"
    "writes every frame in the monitor's log format.\n"
    "\n"
    "INPUT:\n"
    "  FILE|-                an audio file (WAV, FLAC, anything libsndfile reads);\n"
    "                        - reads one from stdin\n"
    "  --raw RATE FILE|-     raw signed 16-bit little-endian mono PCM at RATE Hz\n"
    "                        (8000..192000), e.g. from arecord or rtl_fm\n"
    "  --intervals FILE|-    text, one interval in ticks (1/1193350 s) per line,\n"
    "                        0..65535; blank lines and # comments are ignored\n"
    "  --serial DEVICE       live DSR capture from a serial port, as the monitor\n"
    "                        does (e.g. /dev/ttyS0, /dev/ttyUSB0): 1200 baud 8N1,\n"
    "                        DTR on, RTS off; SIGINT or SIGTERM ends the run\n"
    "\n"
    "Options:\n"
    "  -m, --mode 1|2|3      packet type as in the monitor's menu (default 3):\n"
    "                        1 HF 300 baud 600/800 Hz, 2 VHF 1200 baud 1300/2100 Hz,\n"
    "                        3 VHF 1200 baud 1200/2200 Hz\n"
    "  -b, --bad             also print frames whose FCS is wrong, each followed by\n"
    "                        the failure line\n"
    "  -o, --log FILE        append the log to FILE, or create it (default: stdout)\n"
    "  --clock wall|stream   frame time stamps: the time of day, or the position in\n"
    "                        the input counted from 1970-01-01 00:00:00 (default:\n"
    "                        stream for a named file, wall for stdin and --serial)\n"
    "  -h, --help            show this text\n"
    "\n"
    "Audio options:\n"
    "  --channel N           the channel of a multi-channel file (default 1)\n"
    "  --chains auto|1|3|5   the receive chains. auto (default in mode 3): one\n"
    "                        chain whose equalisation follows the balance of the\n"
    "                        two tones it hears. 1, 3 or 5: chains side by side\n"
    "                        on fixed, differently equalised audio, each frame\n"
    "                        printed once (3: flat, de-emphasis and pre-emphasis\n"
    "                        undone, default in mode 1; 5: the halfway tilts too,\n"
    "                        default in mode 2; 1: flat only); the totals then\n"
    "                        count distinct frames\n"
    "  --bare                no band-pass filter: a bare comparator on the audio\n"
    "\n"
    "The log ends with the totals and the stop line when the input ends (or on\n"
    "SIGINT/SIGTERM/SIGHUP; a second one ends the program at once). Overload and\n"
    "error lines go to stderr. Exit status: 0 when the input was read to its end\n"
    "or a live input (standard input, a FIFO, a serial port) was stopped, 1 for\n"
    "bad or short input (shorter than its header announced) or a log that cannot\n"
    "be written (frames already decoded stay in the log), 2 for a usage error,\n"
    "128 + N for a named file broken off by signal N (totals written).\n";

}  // namespace

std::string_view decodeHelpText() { return kHelp; }

std::string decodeUsageLine(std::string_view error) {
  return "quorvel-decode: " + std::string(error) + " (see quorvel-decode --help)";
}

DecodeCommand parseDecodeArgs(int argc, const char* const* argv) {
  DecodeCommand command;
  DecodeOptions& o = command.options;
  ArgumentReader args(argc, argv);
  std::string value;
  std::string& error = command.error;
  auto usage = [&](std::string message) {
    command.action = DecodeCommand::Action::kUsageError;
    error = std::move(message);
    return command;
  };
  while (!args.atEnd()) {
    if (args.flag("-h", "--help")) {
      command.action = DecodeCommand::Action::kHelp;
      return command;
    }
    if (args.flag("-b", "--bad")) {
      o.logBadFrames = 1;
    } else if (args.option("-m", "--mode", value, error)) {
      if (!error.empty()) return usage(error);
      const auto mode = parseInteger(value, 1, 3);
      if (!mode) return usage("the mode is 1, 2 or 3, not '" + value + "'");
      o.mode = static_cast<int>(*mode);
    } else if (args.option("-o", "--log", value, error)) {
      if (!error.empty()) return usage(error);
      if (value.empty()) return usage("the log name is empty");
      o.logName = value;
    } else if (args.option("", "--clock", value, error)) {
      if (!error.empty()) return usage(error);
      if (value == "wall") {
        o.clock = ClockKind::kWall;
      } else if (value == "stream") {
        o.clock = ClockKind::kStream;
      } else {
        return usage("the clock is wall or stream, not '" + value + "'");
      }
    } else if (args.option("", "--raw", value, error)) {
      if (!error.empty()) return usage(error);
      const auto rate = parseInteger(value, 8000, 192000);
      if (!rate) return usage("the raw sample rate is 8000..192000 Hz, not '" + value + "'");
      o.rawRate = static_cast<long>(*rate);
    } else if (args.option("", "--channel", value, error)) {
      if (!error.empty()) return usage(error);
      const auto channel = parseInteger(value, 1, 1024);
      if (!channel) return usage("the channel is a number from 1, not '" + value + "'");
      o.channel = static_cast<int>(*channel);
    } else if (args.option("", "--chains", value, error)) {
      if (!error.empty()) return usage(error);
      if (value == "auto") {
        o.chains = kFollowingChain;
      } else if (value == "1" || value == "3" || value == "5") {
        o.chains = value[0] - '0';
      } else {
        return usage("the chains are auto, 1, 3 or 5, not '" + value + "'");
      }
    } else if (args.flag("", "--bare")) {
      o.bareComparator = true;
    } else if (args.option("", "--serial", value, error)) {
      if (!error.empty()) return usage(error);
      if (o.input != InputKind::kNone) return usage("more than one input");
      if (value.empty()) return usage("the serial device is empty");
      o.input = InputKind::kSerial;
      o.inputName = value;
    } else if (args.option("", "--intervals", value, error)) {
      if (!error.empty()) return usage(error);
      if (o.input != InputKind::kNone) return usage("more than one input");
      o.input = InputKind::kIntervals;
      o.inputName = value;
    } else {
      const std::string_view arg = args.take();
      if (arg.starts_with("-") && arg != "-") return usage("unknown option '" + std::string(arg) + "'");
      if (o.input != InputKind::kNone) return usage("more than one input");
      o.input = InputKind::kAudio;
      o.inputName = std::string(arg);
    }
  }
  if (o.rawRate != 0) {
    if (o.input == InputKind::kIntervals) return usage("--raw and --intervals are two inputs");
    if (o.input == InputKind::kSerial) return usage("--raw and --serial are two inputs");
    if (o.input == InputKind::kNone) return usage("--raw needs a FILE or -");
    o.input = InputKind::kRawAudio;
  }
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
