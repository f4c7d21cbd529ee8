#include "decode/audio_inputs.h"

#include <algorithm>

#include "decode/audio_decode_session.h"
#include "decode/decode_session.h"
#include "input/audio_reader.h"
#include "input/sound_card_source.h"
#include "input/udp_source.h"
#include "log/clock.h"
#include "log/log_file.h"
#include "platform/stop_signals.h"
#include "platform/terminal.h"

namespace quorvel {

namespace {

// The channel read() would take, which the file must have: the highest chosen.
int highestChannel(const DecodeOptions& options) {
  return options.allChannels ? 1 : *std::max_element(options.channels.begin(), options.channels.end());
}

}  // namespace

int decodeAudioInputs(const DecodeOptions& options) {
  static AudioDecodeSession session(posixLogFiles(), systemClock(), stderrLines(), programOutputs());
  IdleService* const idle = programOutputs().idleService();
  if (options.input == InputKind::kSoundCard) {
    static SoundCardSource card;
    const bool exact = options.rawChannels > 0;
    const int channels = exact ? options.rawChannels : options.allChannels ? 0 : highestChannel(options);
    card.open(options.inputName, static_cast<unsigned>(options.cardRate), static_cast<unsigned>(channels), exact);
    return session.run(options, card, false);
  }
  if (options.input == InputKind::kUdp) {
    static UdpSource udp;
    udp.serveWhileWaiting(idle);
    udp.open(options.inputName, static_cast<double>(options.rawRate), std::max(options.rawChannels, 1));
    return session.run(options, udp, false);
  }
  static AudioReader reader;
  reader.setStopCheck(stopRequested);
  // Also while a pipe's header or a FIFO's writer is awaited.
  reader.serveWhileWaiting(idle);
  int status = 0;
  DecodeOptions one = options;
  for (const std::string& name : options.inputNames) {
    one.inputName = name;
    if (options.input == InputKind::kRawAudio) {
      reader.openRaw(name, options.rawRate, std::max(options.rawChannels, 1), highestChannel(options));
    } else {
      reader.openFile(name, highestChannel(options));
    }
    // Stopped while the input was still opening (a FIFO waits for its
    // writer): nothing was read and no log opened, so there is nothing to end.
    if (stopRequested()) break;
    status = std::max(status, session.run(one, reader, name != "-" && stderrIsTerminal()));
    if (session.outputFailed() || stopRequested()) break;
  }
  return status;
}

}  // namespace quorvel
