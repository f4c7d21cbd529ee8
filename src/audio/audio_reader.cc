#include "audio/audio_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "audio/front_end_plan.h"
#include "audio/pcm16.h"
#include "audio/simd_float.h"


namespace {

// What a pipe reports as its length: larger than any header can announce,
// so libsndfile trusts the header and reads until the data runs out.
constexpr sf_count_t kUnknownLength = sf_count_t{1} << 40;

sf_count_t vioLength(void* user) {
  const auto* source = static_cast<AudioReader::Source*>(user);
  return source->length >= 0 ? source->length : kUnknownLength;
}
sf_count_t vioSeek(sf_count_t offset, int whence, void* user) {
  return static_cast<AudioReader::Source*>(user)->seek(offset, whence);
}
sf_count_t vioRead(void* into, sf_count_t count, void* user) {
  return static_cast<AudioReader::Source*>(user)->read(into, count);
}
sf_count_t vioWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t vioTell(void* user) { return static_cast<AudioReader::Source*>(user)->position; }

std::uint32_t littleEndian32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t bigEndian32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[3]) | static_cast<std::uint32_t>(p[2]) << 8 |
         static_cast<std::uint32_t>(p[1]) << 16 | static_cast<std::uint32_t>(p[0]) << 24;
}

// Where the sound data of a WAV or AIFF file lies, from the chunks in the
// first bytes: the offset of the data chunk's contents and the end its
// header announces (-1 where unknown: streaming writers put 0 or about
// 2^31 or 2^32 there, and AIFF's end is not checked).
struct DataChunk {
  std::int64_t start = -1;
  std::int64_t end = -1;
};

DataChunk findDataChunk(const std::uint8_t* head, std::size_t n) {
  DataChunk chunk;
  if (n < 12) return chunk;
  const bool wav = std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
  const bool aiff = std::memcmp(head, "FORM", 4) == 0 &&
                    (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
  if (!wav && !aiff) return chunk;
  std::size_t at = 12;
  while (at + 8 <= n) {
    const std::uint32_t size = wav ? littleEndian32(head + at + 4) : bigEndian32(head + at + 4);
    if (std::memcmp(head + at, wav ? "data" : "SSND", 4) == 0) {
      // AIFF's sound data chunk begins with an offset and a block size.
      chunk.start = static_cast<std::int64_t>(at + (wav ? 8 : 16));
      if (wav && size != 0 && size < 0x7FFF0000u) chunk.end = chunk.start + size;
      return chunk;
    }
    // Chunks are padded to an even length.
    const std::uint64_t next = at + 8 + static_cast<std::uint64_t>(size) + (size & 1u);
    if (next > n) return chunk;
    at = static_cast<std::size_t>(next);
  }
  return chunk;
}


}  // namespace

std::int64_t AudioReader::Source::read(void* into, std::int64_t count) {
  if (count <= 0) return 0;
  auto* out = static_cast<std::uint8_t*>(into);
  if (memory != nullptr) {
    const std::int64_t n = std::max<std::int64_t>(0, std::min(count, length - position));
    std::memcpy(out, memory + position, static_cast<std::size_t>(n));
    position += n;
    return n;
  }
  if (seekable) {
    const std::size_t n = std::fread(out, 1, static_cast<std::size_t>(count), file);
    if (n < static_cast<std::size_t>(count) && std::ferror(file)) readError = errno;
    position += static_cast<std::int64_t>(n);
    return static_cast<std::int64_t>(n);
  }
  // A pipe: first what the head still holds, then fresh bytes.
  std::int64_t done = 0;
  if (position < headLength) {
    const std::int64_t n = std::min(count, headLength - position);
    std::memcpy(out, head.data() + position, static_cast<std::size_t>(n));
    position += n;
    done = n;
  }
  // Past what was read (a jump over the data, see seek()) nothing is there.
  if (done < count && position == consumed && !atEnd) {
    const std::size_t n = std::fread(out + done, 1, static_cast<std::size_t>(count - done), file);
    if (n < static_cast<std::size_t>(count - done)) {
      if (std::ferror(file)) readError = errno;
      atEnd = true;
    }
    const auto got = static_cast<std::int64_t>(n);
    const std::int64_t keep =
        std::min<std::int64_t>(got, static_cast<std::int64_t>(head.size()) - headLength);
    if (keep > 0 && headLength == consumed) {
      std::memcpy(head.data() + headLength, out + done, static_cast<std::size_t>(keep));
      headLength += keep;
    }
    consumed += got;
    position += got;
    done += got;
  }
  return done;
}

std::int64_t AudioReader::Source::seek(std::int64_t offset, int whence) {
  std::int64_t target = offset;
  if (whence == SEEK_CUR) {
    target = position + offset;
  } else if (whence == SEEK_END) {
    if (length < 0) return -1;
    target = length + offset;
  }
  if (target < 0) return -1;
  if (memory != nullptr) {
    position = std::min(target, length);
    return position;
  }
  if (seekable) {
    if (std::fseek(file, static_cast<long>(target), SEEK_SET) != 0) return -1;
    position = target;
    return position;
  }
  // A pipe goes back only into its head, and forward by reading.
  if (target <= headLength && (target < headLength || headLength == consumed)) {
    position = target;
    return position;
  }
  if (target < consumed) return -1;
  // The header parser jumps over the sound data to look for chunks behind
  // it, then comes back: reading the data away would lose it. The jump is
  // only pretended; reads there find nothing, as at the end of a file.
  if (dataStart >= 0 && position <= dataStart && target > dataStart) {
    position = target;
    return position;
  }
  position = consumed;
  std::array<std::uint8_t, 4096> skip;
  while (position < target && !atEnd) {
    const auto step = std::min<std::int64_t>(target - position, skip.size());
    if (read(skip.data(), step) <= 0) break;
  }
  return position;
}

AudioReader::AudioReader() = default;

AudioReader::~AudioReader() { close(); }

void AudioReader::close() {
  if (sndfile_ != nullptr) sf_close(sndfile_);
  sndfile_ = nullptr;
  if (source_.ownsFile && source_.file != nullptr) std::fclose(source_.file);
  source_.file = nullptr;
  source_.ownsFile = false;
}

bool AudioReader::fail(std::string_view reason) {
  error_ = name_;
  error_ += ": ";
  error_ += reason;
  return false;
}

bool AudioReader::failErrno(std::string_view what, int error) {
  std::string reason(what);
  reason += std::strerror(error);
  return fail(reason);
}

bool AudioReader::openStream(std::string_view path) {
  if (path == "-") {
    name_ = "standard input";
    source_.file = stdin;
    return true;
  }
  name_ = std::string(path);
  source_.file = std::fopen(name_.c_str(), "rb");
  if (source_.file == nullptr) return failErrno("cannot open: ", errno);
  source_.ownsFile = true;
  return true;
}

bool AudioReader::openSource(std::string_view path) {
  close();
  source_ = Source{};
  error_.clear();
  if (!openStream(path)) return false;
  // A stream that can seek to its end is a file of known length; anything
  // else (a pipe, a terminal) is read strictly forward.
  if (std::fseek(source_.file, 0, SEEK_END) == 0) {
    const long end = std::ftell(source_.file);
    if (end >= 0 && std::fseek(source_.file, 0, SEEK_SET) == 0) {
      source_.seekable = true;
      source_.length = end;
    }
  }
  std::clearerr(source_.file);
  // The first bytes: to tell an empty or unreadable input (a directory
  // opens, then fails to read) before libsndfile guesses at it, and to find
  // the length a WAV header announces.
  const std::int64_t got = source_.read(source_.head.data(), 4096);
  if (source_.readError != 0) return failErrno("cannot read: ", source_.readError);
  if (got == 0) return fail("empty input: no audio in it");
  const DataChunk chunk = findDataChunk(source_.head.data(), static_cast<std::size_t>(got));
  source_.dataStart = chunk.start;
  declaredDataEnd_ = chunk.end;
  if (source_.seekable) {
    if (source_.seek(0, SEEK_SET) != 0) return failErrno("cannot read: ", errno);
  } else {
    source_.position = 0;
  }
  return true;
}

bool AudioReader::openFile(std::string_view path, int channel) {
  raw_ = false;
  if (!openSource(path)) return false;
  return openContainer(channel);
}

bool AudioReader::openMemory(const std::uint8_t* data, std::size_t size, int channel) {
  close();
  source_ = Source{};
  error_.clear();
  raw_ = false;
  name_ = "memory";
  source_.memory = data;
  source_.length = static_cast<std::int64_t>(size);
  if (size == 0) return fail("empty input: no audio in it");
  declaredDataEnd_ = findDataChunk(data, size).end;
  return openContainer(channel);
}

bool AudioReader::openContainer(int channel) {
  bounded_ = false;
  ended_ = false;
  SF_VIRTUAL_IO io{vioLength, vioSeek, vioRead, vioWrite, vioTell};
  SF_INFO info{};
  sndfile_ = sf_open_virtual(&io, SFM_READ, &info, &source_);
  if (sndfile_ == nullptr) {
    if (source_.readError != 0) return failErrno("cannot read: ", source_.readError);
    std::string reason = "not an audio file that can be read (";
    reason += sf_strerror(nullptr);
    reason += ")";
    return fail(reason);
  }
  rate_ = info.samplerate;
  channels_ = info.channels;
  if (!(rate_ >= kMinSampleRate && rate_ <= kMaxSampleRate)) {
    return fail("unsupported sample rate " + std::to_string(info.samplerate) +
                " Hz (8000 to 192000 Hz are supported)");
  }
  if (channels_ < 1 || static_cast<std::size_t>(channels_) > interleaved_.size()) {
    return fail("unsupported number of channels: " + std::to_string(channels_));
  }
  if (channel < 1 || channel > channels_) {
    return fail("no channel " + std::to_string(channel) + ": the file has " +
                std::to_string(channels_) + (channels_ == 1 ? " channel" : " channels"));
  }
  channel_ = channel - 1;
  // libsndfile scales integer encodings to -1..1 when it reads them as floats.
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      bounded_ = true;
      break;
    default:
      bounded_ = false;
      break;
  }
  // A pipe's frame count is made up from the placeholder length.
  totalFrames_ = source_.length >= 0 ? info.frames : -1;
  return true;
}

bool AudioReader::openRaw(std::string_view path, long rate, int channels, int channel) {
  raw_ = true;
  ended_ = false;
  bounded_ = true;
  wide_ = wideFloats();
  rawStart_ = 0;
  rawEnd_ = 0;
  rawEnded_ = false;
  rawErrno_ = 0;
  rawFromFile_ = false;
  close();
  error_.clear();
  source_ = Source{};
  if (!openStream(path)) return false;
  if (!(static_cast<double>(rate) >= kMinSampleRate &&
        static_cast<double>(rate) <= kMaxSampleRate)) {
    return fail("unsupported sample rate " + std::to_string(rate) +
                " Hz (8000 to 192000 Hz are supported)");
  }
  rate_ = static_cast<double>(rate);
  if (channels < 1 || static_cast<std::size_t>(channels) > kMaxSamples / 4) {
    return fail("unsupported number of channels: " + std::to_string(channels));
  }
  channels_ = channels;
  if (channel < 1 || channel > channels_) {
    return fail("no channel " + std::to_string(channel) + ": the input has " + std::to_string(channels_) +
                (channels_ == 1 ? " channel" : " channels"));
  }
  channel_ = channel - 1;
  totalFrames_ = -1;
  if (std::fseek(source_.file, 0, SEEK_END) == 0) {
    const long end = std::ftell(source_.file);
    if (end >= 0 && std::fseek(source_.file, 0, SEEK_SET) == 0) {
      totalFrames_ = end / (2 * channels_);
      rawFromFile_ = true;
    }
  }
  std::clearerr(source_.file);
  return true;
}

std::size_t AudioReader::readRaw(float* out, std::size_t max) {
  std::size_t have = rawEnd_ - rawStart_;
  if (have < 2 * max && !rawEnded_) {
    // What is left goes to the front, then one read fills up: a block's
    // worth from a stream (a live pipe delivers as it comes), the whole
    // buffer from a file (fewer system calls).
    std::memmove(rawBytes_.data(), rawBytes_.data() + rawStart_, have);
    rawStart_ = 0;
    const std::size_t want = rawFromFile_ ? rawBytes_.size() : 2 * max;
    const std::size_t n = std::fread(rawBytes_.data() + have, 1, want - have, source_.file);
    // fread returns short only at the end of the input or on an error.
    if (n < want - have) {
      rawEnded_ = true;
      if (std::ferror(source_.file)) rawErrno_ = errno;
    }
    have += n;
    rawEnd_ = have;
  }
  // Whole frames only.
  const auto frameBytes = 2 * static_cast<std::size_t>(channels_);
  const std::size_t samples = std::min(max, have / frameBytes * static_cast<std::size_t>(channels_));
  if (samples == 0) {
    // What was read before an error or a half sample is delivered first.
    if (rawErrno_ != 0) {
      failErrno("cannot read: ", rawErrno_);
    } else if (have % 2 != 0 && rawEnded_) {
      fail("ends in the middle of a sample (an odd number of bytes)");
    } else if (have != 0 && rawEnded_) {
      fail("ends in the middle of a frame of " + std::to_string(channels_) + " channels");
    }
    return 0;
  }
  const std::uint8_t* bytes = rawBytes_.data() + rawStart_;
  rawStart_ += 2 * samples;
  pcm16ToFloat(bytes, samples, out, wide_);
  return samples;
}

std::size_t AudioReader::read(float* out, std::size_t max) {
  max = std::min(max, kMaxBlock);
  // One channel needs no picking out: straight into out.
  if (channels_ <= 1) return readFrames(out, max);
  const auto stride = static_cast<std::size_t>(channels_);
  const std::size_t count = readFrames(interleaved_.data(), std::min(max, interleaved_.size() / stride));
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = interleaved_[i * stride + static_cast<std::size_t>(channel_)];
  }
  return count;
}

std::size_t AudioReader::readFrames(float* out, std::size_t maxFrames) {
  const std::size_t frames = std::min(maxFrames, kMaxSamples / static_cast<std::size_t>(std::max(channels_, 1)));
  const std::size_t got = readInterleaved(out, frames);
  if (got == 0) ended_ = true;
  return got;
}

std::size_t AudioReader::readInterleaved(float* out, std::size_t frames) {
  if (failed() || frames == 0) return 0;
  if (raw_) return readRaw(out, frames * static_cast<std::size_t>(channels_)) / static_cast<std::size_t>(channels_);
  if (sndfile_ == nullptr) return 0;
  const sf_count_t got = sf_readf_float(sndfile_, out, static_cast<sf_count_t>(frames));
  if (got <= 0) {
    if (source_.readError != 0) {
      failErrno("cannot read: ", source_.readError);
    } else if (sf_error(sndfile_) != SF_ERR_NO_ERROR) {
      fail(std::string("cannot decode: ") + sf_strerror(sndfile_));
    } else {
      checkTruncation();
    }
    return 0;
  }
  return static_cast<std::size_t>(got);
}

void AudioReader::checkTruncation() {
  if (declaredDataEnd_ < 0) return;
  const std::int64_t available = source_.length >= 0 ? source_.length : source_.consumed;
  if (available < declaredDataEnd_) {
    fail("truncated: the header announces " + std::to_string(declaredDataEnd_) +
         " bytes, the file ends after " + std::to_string(available));
  }
}
