#include "platform/alsa_capture.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <vector>

#include "platform/shared_library.h"

namespace quorvel {

namespace {

// libasound is loaded only when a run captures from a sound card: once, on
// the first open, for the whole process.
struct Alsa {
  decltype(&snd_pcm_readi) readi = nullptr;
  decltype(&snd_strerror) strerror = nullptr;
  decltype(&snd_lib_error_set_handler) setErrorHandler = nullptr;
  decltype(&snd_pcm_open) open = nullptr;
  decltype(&snd_pcm_close) close = nullptr;
  decltype(&snd_pcm_wait) wait = nullptr;
  decltype(&snd_pcm_recover) recover = nullptr;
  decltype(&snd_pcm_hw_params_sizeof) paramsSize = nullptr;
  decltype(&snd_pcm_hw_params_any) paramsAny = nullptr;
  decltype(&snd_pcm_hw_params_set_access) setAccess = nullptr;
  decltype(&snd_pcm_hw_params_set_format) setFormat = nullptr;
  decltype(&snd_pcm_hw_params_get_channels_min) channelsMin = nullptr;
  decltype(&snd_pcm_hw_params_get_channels_max) channelsMax = nullptr;
  decltype(&snd_pcm_hw_params_set_channels) setChannels = nullptr;
  decltype(&snd_pcm_hw_params_get_rate_min) rateMin = nullptr;
  decltype(&snd_pcm_hw_params_get_rate_max) rateMax = nullptr;
  decltype(&snd_pcm_hw_params_set_rate) setRate = nullptr;
  decltype(&snd_pcm_hw_params_set_buffer_time_near) setBufferTime = nullptr;
  decltype(&snd_pcm_hw_params_set_period_time_near) setPeriodTime = nullptr;
  decltype(&snd_pcm_hw_params) setParams = nullptr;
  std::string error;  // why it could not be loaded, or empty
};

const Alsa& alsaLibrary() {
  static const Alsa alsa = [] {
    Alsa a;
    SharedLibrary l;
    if (!l.open(QUORVEL_ALSA_SONAME) || !l.bind("snd_pcm_readi", a.readi) || !l.bind("snd_strerror", a.strerror) ||
        !l.bind("snd_lib_error_set_handler", a.setErrorHandler) || !l.bind("snd_pcm_open", a.open) ||
        !l.bind("snd_pcm_close", a.close) || !l.bind("snd_pcm_wait", a.wait) || !l.bind("snd_pcm_recover", a.recover) ||
        !l.bind("snd_pcm_hw_params_sizeof", a.paramsSize) || !l.bind("snd_pcm_hw_params_any", a.paramsAny) ||
        !l.bind("snd_pcm_hw_params_set_access", a.setAccess) || !l.bind("snd_pcm_hw_params_set_format", a.setFormat) ||
        !l.bind("snd_pcm_hw_params_get_channels_min", a.channelsMin) ||
        !l.bind("snd_pcm_hw_params_get_channels_max", a.channelsMax) ||
        !l.bind("snd_pcm_hw_params_set_channels", a.setChannels) ||
        !l.bind("snd_pcm_hw_params_get_rate_min", a.rateMin) || !l.bind("snd_pcm_hw_params_get_rate_max", a.rateMax) ||
        !l.bind("snd_pcm_hw_params_set_rate", a.setRate) ||
        !l.bind("snd_pcm_hw_params_set_buffer_time_near", a.setBufferTime) ||
        !l.bind("snd_pcm_hw_params_set_period_time_near", a.setPeriodTime) ||
        !l.bind("snd_pcm_hw_params", a.setParams)) {
      a.error = l.error();
    }
    return a;
  }();
  return alsa;
}

// libasound reports to stderr by default; every failure here is reported
// once, by the caller, in the program's own words.
extern "C" void silentAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

snd_pcm_t* handle(void* pcm) { return static_cast<snd_pcm_t*>(pcm); }

std::string range(unsigned low, unsigned high, const char* unit) {
  if (low == high) return std::to_string(low) + unit;
  return std::to_string(low) + " to " + std::to_string(high) + unit;
}

}  // namespace

long AlsaCapture::readFromDevice(void* pcm, void* buffer, unsigned long frames) {
  // Only an open device is read, so libasound is loaded.
  return alsaLibrary().readi(handle(pcm), buffer, frames);
}

bool AlsaCapture::fail(const std::string& what, int error) {
  error_ = what;
  if (error != 0) {
    error_ += ": ";
    error_ += alsaLibrary().strerror(error);
  }
  close();
  return false;
}

bool AlsaCapture::open(const std::string& device, unsigned rate, unsigned channels, bool exact) {
  close();
  error_.clear();
  overruns_ = 0;
  const Alsa& alsa = alsaLibrary();
  if (!alsa.error.empty()) return fail("cannot open the sound device: " + alsa.error, 0);
  alsa.setErrorHandler(silentAlsaErrors);
  snd_pcm_t* pcm = nullptr;
  // Not blocking: reads wait with a time limit of their own (read()), so
  // that a stop request is seen even when the device delivers nothing.
  if (const int error = alsa.open(&pcm, device.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK); error < 0) {
    return fail("cannot open the sound device", error);
  }
  pcm_ = pcm;
  // The parameters' size is libasound's own; zeroed, as its alloca macro does.
  std::vector<std::max_align_t> paramSpace(alsa.paramsSize() / sizeof(std::max_align_t) + 1);
  auto* params = reinterpret_cast<snd_pcm_hw_params_t*>(paramSpace.data());
  if (const int error = alsa.paramsAny(pcm, params); error < 0) {
    return fail("cannot set the sound device up", error);
  }
  if (const int error = alsa.setAccess(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED); error < 0) {
    return fail("the sound device cannot deliver interleaved frames", error);
  }
  if (alsa.setFormat(pcm, params, SND_PCM_FORMAT_S16_LE) < 0) {
    return fail(
        "the sound device cannot deliver signed 16-bit little-endian samples (S16_LE; a plughw: "
        "device converts)",
        0);
  }

  unsigned low = 0;
  unsigned high = 0;
  alsa.channelsMin(params, &low);
  alsa.channelsMax(params, &high);
  unsigned want = channels;
  if (channels == 0) {
    want = low == high ? low : std::clamp(2u, low, high);
  } else if (!exact) {
    if (channels > high) {
      return fail("no channel " + std::to_string(channels) + ": the device has " + range(low, high, " channels"), 0);
    }
    want = std::max(channels, low);
  }
  if (alsa.setChannels(pcm, params, want) < 0) {
    return fail("cannot capture " + std::to_string(want) + " channels (the device gives " + range(low, high, "") + ")",
                0);
  }

  int dir = 0;
  alsa.rateMin(params, &low, &dir);
  alsa.rateMax(params, &high, &dir);
  unsigned wantRate = rate;
  if (rate == 0) wantRate = low == high ? low : std::clamp(48000u, low, high);
  if (wantRate < 8000 || wantRate > 192000 || alsa.setRate(pcm, params, wantRate, 0) < 0) {
    return fail("unsupported sample rate " + std::to_string(wantRate) + " Hz (the device takes " +
                    range(low, high, " Hz") + ", this program 8000 to 192000 Hz)",
                0);
  }
  // Half a second of room before an overrun; a period's frames come every 50 ms or so.
  unsigned bufferMicros = 500000;
  unsigned periodMicros = 50000;
  alsa.setBufferTime(pcm, params, &bufferMicros, nullptr);
  alsa.setPeriodTime(pcm, params, &periodMicros, nullptr);
  if (const int error = alsa.setParams(pcm, params); error < 0) {
    return fail("cannot set the sound device up", error);
  }
  rate_ = wantRate;
  channels_ = want;
  return true;
}

void AlsaCapture::close() {
  if (pcm_ != nullptr) alsaLibrary().close(handle(pcm_));
  pcm_ = nullptr;
}

long AlsaCapture::read(std::int16_t* out, unsigned long frames) {
  if (pcm_ == nullptr) return -1;
  // A period's frames or an overrun, or after kWaitMs nothing; libasound
  // waits again by itself when a signal interrupts the wait.
  const Alsa& alsa = alsaLibrary();
  const int ready = alsa.wait(handle(pcm_), kWaitMs);
  const long got = ready == 0 ? -EAGAIN : read_(pcm_, out, frames);
  if (got >= 0) return got;
  if (got == -EINTR || got == -EAGAIN) return 0;
  const int error = static_cast<int>(got);
  if ((error == -EPIPE || error == -ESTRPIPE) && alsa.recover(handle(pcm_), error, 1) == 0) {
    ++overruns_;
    return 0;
  }
  fail("cannot read from the sound device", error);
  return -1;
}

}  // namespace quorvel
