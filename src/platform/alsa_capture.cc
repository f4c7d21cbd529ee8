#include "platform/alsa_capture.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>

namespace quorvel {

namespace {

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
  return snd_pcm_readi(handle(pcm), buffer, frames);
}

bool AlsaCapture::fail(const std::string& what, int error) {
  error_ = what;
  if (error != 0) {
    error_ += ": ";
    error_ += snd_strerror(error);
  }
  close();
  return false;
}

bool AlsaCapture::open(const std::string& device, unsigned rate, unsigned channels, bool exact) {
  close();
  error_.clear();
  overruns_ = 0;
  snd_lib_error_set_handler(silentAlsaErrors);
  snd_pcm_t* pcm = nullptr;
  // Not blocking: reads wait with a time limit of their own (read()), so
  // that a stop request is seen even when the device delivers nothing.
  if (const int error = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK); error < 0) {
    return fail("cannot open the sound device", error);
  }
  pcm_ = pcm;
  snd_pcm_hw_params_t* params = nullptr;
  snd_pcm_hw_params_alloca(&params);
  if (const int error = snd_pcm_hw_params_any(pcm, params); error < 0) {
    return fail("cannot set the sound device up", error);
  }
  if (const int error = snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED); error < 0) {
    return fail("the sound device cannot deliver interleaved frames", error);
  }
  if (snd_pcm_hw_params_set_format(pcm, params, SND_PCM_FORMAT_S16_LE) < 0) {
    return fail("the sound device cannot deliver signed 16-bit little-endian samples (S16_LE; a plughw: "
                "device converts)", 0);
  }

  unsigned low = 0;
  unsigned high = 0;
  snd_pcm_hw_params_get_channels_min(params, &low);
  snd_pcm_hw_params_get_channels_max(params, &high);
  unsigned want = channels;
  if (channels == 0) {
    want = low == high ? low : std::clamp(2u, low, high);
  } else if (!exact) {
    if (channels > high) {
      return fail("no channel " + std::to_string(channels) + ": the device has " + range(low, high, " channels"), 0);
    }
    want = std::max(channels, low);
  }
  if (snd_pcm_hw_params_set_channels(pcm, params, want) < 0) {
    return fail("cannot capture " + std::to_string(want) + " channels (the device gives " +
                range(low, high, "") + ")", 0);
  }

  int dir = 0;
  snd_pcm_hw_params_get_rate_min(params, &low, &dir);
  snd_pcm_hw_params_get_rate_max(params, &high, &dir);
  unsigned wantRate = rate;
  if (rate == 0) wantRate = low == high ? low : std::clamp(48000u, low, high);
  if (wantRate < 8000 || wantRate > 192000 || snd_pcm_hw_params_set_rate(pcm, params, wantRate, 0) < 0) {
    return fail("unsupported sample rate " + std::to_string(wantRate) + " Hz (the device takes " +
                range(low, high, " Hz") + ", this program 8000 to 192000 Hz)", 0);
  }
  // Half a second of room before an overrun; a period's frames come every 50 ms or so.
  unsigned bufferMicros = 500000;
  unsigned periodMicros = 50000;
  snd_pcm_hw_params_set_buffer_time_near(pcm, params, &bufferMicros, nullptr);
  snd_pcm_hw_params_set_period_time_near(pcm, params, &periodMicros, nullptr);
  if (const int error = snd_pcm_hw_params(pcm, params); error < 0) {
    return fail("cannot set the sound device up", error);
  }
  rate_ = wantRate;
  channels_ = want;
  return true;
}

void AlsaCapture::close() {
  if (pcm_ != nullptr) snd_pcm_close(handle(pcm_));
  pcm_ = nullptr;
}

long AlsaCapture::read(std::int16_t* out, unsigned long frames) {
  if (pcm_ == nullptr) return -1;
  // A period's frames or an overrun, or after kWaitMs nothing; libasound
  // waits again by itself when a signal interrupts the wait.
  const int ready = snd_pcm_wait(handle(pcm_), kWaitMs);
  const long got = ready == 0 ? -EAGAIN : read_(pcm_, out, frames);
  if (got >= 0) return got;
  if (got == -EINTR || got == -EAGAIN) return 0;
  const int error = static_cast<int>(got);
  if ((error == -EPIPE || error == -ESTRPIPE) && snd_pcm_recover(handle(pcm_), error, 1) == 0) {
    ++overruns_;
    return 0;
  }
  fail("cannot read from the sound device", error);
  return -1;
}

}  // namespace quorvel
