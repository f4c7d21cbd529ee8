#include "run/run_control.h"

#include "core/packet_mode.h"
#include "log/log_lines.h"

namespace quorvel {

bool RunControl::line(std::string_view text) { return parts_.console.writeText(text) && parts_.console.endLine(); }

bool RunControl::selectPort(std::int16_t number, PortConfig& port) {
  if (number == 1 || number == 2) {
    port = number == 1 ? kCom1 : kCom2;
    return true;
  }
  line("COM" + std::to_string(number) + " not supported");
  return false;
}

RunControl::Step RunControl::dialogue(PortConfig& port, PacketMode& mode) {
  Console& console = parts_.console;
  if (!console.clearScreen() || !line("Quorvel 1.00 by Ysmer") || !console.endLine() ||
      !console.writeText("COM 1 or 2 ? ") || !console.readInt(portNumber_)) {
    return Step::kError;
  }
  if (!selectPort(portNumber_, port)) return console.failed() ? Step::kError : Step::kEnd;

  if (!console.endLine() || !line("Packet type:")) return Step::kError;
  for (const PacketMode& row : kPacketModes) {
    if (!line(row.menuLine)) return Step::kError;
  }
  if (!console.writeText("1/2/3 ? ") || !console.readInt(modeNumber_)) return Step::kError;
  const std::optional<PacketMode> found = findPacketMode(modeNumber_);
  if (!found) return line("Not supported mode") ? Step::kEnd : Step::kError;
  mode = *found;

  // The key is not echoed, so the answer's message stands on the prompt's line.
  int key = 0;
  if (!console.endLine() || !console.writeText("Log bad packets (y/n) ? ") || !console.readKey(key)) {
    return Step::kError;
  }
  logBadFrames_ = key == 'y' || key == 'Y' ? 1 : 0;
  const bool answered = key == 'y' || key == 'Y' || key == 'n' || key == 'N';
  if (!line(logBadFrames_ != 0 ? "will log packets with bad CRC"
            : answered         ? "will _not_ log bad packets"
                               : " unrecognized answer... will not log bad packets")) {
    return Step::kError;
  }

  if (!console.endLine() || !console.writeText("Log file name [CR = log to console] ? ") ||
      !console.readText(kMaxLogName, logName_)) {
    return Step::kError;
  }
  if (logName_.empty()) logName_ = LogStream::kConsoleName;
  return line("Press RETURN to terminate") ? Step::kGoOn : Step::kError;
}

RunControl::Step RunControl::runLoop(TransitionCapture& capture) {
  Console& console = parts_.console;
  LogStream& log = parts_.log;
  Receiver& receiver = parts_.receiver;
  IntervalRing& ring = parts_.ring;
  // The servers' sockets are watched and served while the ring is empty.
  IdleService* idle = parts_.outputs != nullptr ? parts_.outputs->outputs.idleService() : nullptr;
  for (;;) {
    // The ring has priority: it is emptied completely before the keyboard is
    // looked at. The receiver writes the log (and overload lines the
    // console), so both are checked after every interval.
    Tick interval = 0;
    // A capture that failed has pushed its last intervals before: once the
    // failure shows, one more pass decodes them all.
    const bool captureFailed = capture.failure() != nullptr;
    while (!ring.pop(interval)) {
      receiver.feedInterval(interval);
      if (log.failed() || console.failed()) return Step::kError;
    }
    if (parts_.outputs != nullptr) {
      // Frames decoded from the ring go out now, not at the next wake; a
      // capture file that failed ends the run.
      parts_.outputs->outputs.service();
      if (parts_.outputs->outputs.failed()) return Step::kError;
    }
    if (captureFailed) return Step::kError;
    if (capture.failure() != nullptr) continue;
    if (lost_.episodeBegins(capture.lostTransitions()) && !line(LostTransitions::kEpisodeLine)) {
      return Step::kError;
    }
    if (console.keyWaiting()) {
      // One key per empty ring; only RETURN stops, any other key is dropped.
      int key = 0;
      if (!console.readKey(key)) return Step::kError;
      if (key == kKeyReturn) return Step::kGoOn;
      continue;
    }
    if (console.failed()) return Step::kError;
    console.waitForKeyOr(capture.wakeFd(), idle);
    if (console.failed()) return Step::kError;
  }
}

int RunControl::report(std::string_view message) {
  std::string text = "quorvel: ";
  text += message;
  parts_.console.reportError(text);
  return kExitError;
}

int RunControl::consoleOrLogFailure() {
  if (parts_.console.failed()) return report(parts_.console.errorMessage());
  return report(parts_.log.errorMessage());
}

int RunControl::run() {
  PortConfig port{};
  PacketMode mode{};
  switch (dialogue(port, mode)) {
    case Step::kEnd:
      return kExitOk;
    case Step::kError:
      return consoleOrLogFailure();
    case Step::kGoOn:
      break;
  }

  // The outputs first: a port that is taken ends the program before the
  // log has a start line without an end.
  if (parts_.outputs != nullptr) parts_.outputs->outputs.setStatus(this);
  if (RunOutputs* o = parts_.outputs; o != nullptr && !o->outputs.open(o->options, o->monitor, o->console)) {
    return report(o->outputs.error());
  }
  const int status = runWithOutputs(port, mode);
  if (parts_.outputs != nullptr) {
    parts_.outputs->outputs.close();
    // What a file output still held and could not write fails the run too.
    if (status == kExitOk && parts_.outputs->outputs.failed()) return report(parts_.outputs->outputs.error());
  }
  return status;
}

int RunControl::runWithOutputs(const PortConfig& port, const PacketMode& mode) {
  LogStream& log = parts_.log;
  // The port before the log: one that cannot be used (a device that does
  // not exist) ends the program before the log has a start line without a
  // stop line.
  TransitionCapture& capture = parts_.captures.captureFor(port);
  capture.programTimer();
  if (capture.failure() == nullptr) capture.initUart();
  if (const char* failure = capture.failure()) return report(failure);

  if (!log.open(logName_)) {
    capture.stop();
    return report(log.errorMessage());
  }
  log.endLine();
  writeStampLine(log, "Started logging on ");
  if (!log.flush()) {
    capture.stop();
    return report(log.errorMessage());
  }
  parts_.ring.clear();
  parts_.receiver.init(deriveTiming(mode), logBadFrames_);
  lost_.reset();
  capture.start();

  // A capture that fails at once is found by the run loop, after it has
  // decoded what the capture pushed before.
  const Step step = runLoop(capture);
  const std::string captureFailure = capture.failure() != nullptr ? capture.failure() : "";
  // Stopped on every way out, so the port is given back also after an error.
  capture.stop();
  if (step == Step::kError) {
    // The totals and the stop line are not written, but what the log already
    // holds stays there.
    if (!log.failed()) log.flush();
    if (parts_.console.failed() || log.failed()) return consoleOrLogFailure();
    if (parts_.outputs != nullptr && parts_.outputs->outputs.failed()) {
      return report(parts_.outputs->outputs.error());
    }
    return report(captureFailure);
  }

  // What the receiver still holds back (an FX.25 block cut short) first.
  parts_.receiver.finish();
  writeTotalsLine(log, parts_.receiver.counters());
  if (!log.flush()) return report(log.errorMessage());
  writeStampLine(log, "Stopped logging on ");
  if (!log.close()) return report(log.errorMessage());
  // The log keeps the monitor's format; the count goes to the console.
  lost_.episodeBegins(capture.lostTransitions());
  if (lost_.total() != 0 && !line(std::to_string(lost_.total()) + " transitions lost at a full capture ring")) {
    return consoleOrLogFailure();
  }
  return kExitOk;
}

}  // namespace quorvel
