#include "input/audio_reader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "dsp/front_end_plan.h"
#include "dsp/pcm16.h"
#include "platform/input_file.h"
#include "platform/shared_library.h"

namespace quorvel {

namespace {

// libsndfile and the codec libraries it pulls in are loaded when a run
// first opens an audio file, not when it reads raw PCM, a sound card or
// intervals: once, for the whole process.
struct Sndfile {
  decltype(&sf_open_virtual) openVirtual = nullptr;
  decltype(&sf_close) close = nullptr;
  decltype(&sf_readf_float) readFloat = nullptr;
  decltype(&sf_readf_short) readShort = nullptr;
  decltype(&sf_strerror) strerror = nullptr;
  decltype(&sf_error) error = nullptr;
  std::string loadError;  // why it could not be loaded, or empty
};

const Sndfile& sndfileLibrary() {
  static const Sndfile sndfile = [] {
    Sndfile f;
    SharedLibrary library;
    if (!library.open(QUORVEL_SNDFILE_SONAME) || !library.bind("sf_open_virtual", f.openVirtual) ||
        !library.bind("sf_close", f.close) || !library.bind("sf_readf_float", f.readFloat) ||
        !library.bind("sf_readf_short", f.readShort) || !library.bind("sf_strerror", f.strerror) ||
        !library.bind("sf_error", f.error)) {
      f.loadError = library.error();
    }
    return f;
  }();
  return sndfile;
}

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

// Only an open file is read, so libsndfile is loaded.
sf_count_t readSndfile(SNDFILE* file, float* out, sf_count_t frames) {
  return sndfileLibrary().readFloat(file, out, frames);
}
sf_count_t readSndfile(SNDFILE* file, std::int16_t* out, sf_count_t frames) {
  return sndfileLibrary().readShort(file, out, frames);
}

// Raw S16_LE bytes (not necessarily aligned) as samples.
void fromRaw(const std::uint8_t* bytes, std::size_t n, float* out) { pcm16ToFloat(bytes, n, out); }
void fromRaw(const std::uint8_t* bytes, std::size_t n, std::int16_t* out) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, bytes, 2 * n);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
    }
  }
}

std::uint32_t littleEndian32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t bigEndian32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[3]) | static_cast<std::uint32_t>(p[2]) << 8 |
         static_cast<std::uint32_t>(p[1]) << 16 | static_cast<std::uint32_t>(p[0]) << 24;
}

// The lengths that streaming writers put in a header they cannot go back
// to: the data reaches to the end of the input.
bool placeholderLength(std::uint32_t size) {
  return size == 0 || size == 0x7FFFF000u || size == 0x80000000u || size == 0xFFFFFFFFu;
}

enum class Container : std::uint8_t { kOther, kWav, kAiff, kAu };

Container containerOf(const std::uint8_t* head, std::size_t n) {
  if (n >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
    return Container::kWav;
  }
  if (n >= 12 && std::memcmp(head, "FORM", 4) == 0 &&
      (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0)) {
    return Container::kAiff;
  }
  if (n >= 12 && std::memcmp(head, ".snd", 4) == 0) return Container::kAu;
  return Container::kOther;
}

// Where the sound data of a WAV, AIFF or AU file lies, from the first
// bytes. found: the header up to the sound data was there. end: where the
// header says the data ends, -1 for a placeholder length (or unknown).
// next: how many bytes the search needs to go on (beyond n), when not found;
// resume: the chunk it stopped at, where a search of more bytes goes on
// (WAV, AIFF), so that a header of many chunks read a piece at a time is
// walked once, not again from its start after every piece.
struct DataChunk {
  bool found = false;
  std::int64_t start = -1;
  std::int64_t end = -1;
  std::int64_t next = 12;
  std::int64_t zeroSizeAt = -1;  // where a size of 0 stands (WAV, AIFF)
  std::uint64_t resume = 12;
};

// from: where a chunk header begins (12, the first, or an earlier search's
// resume).
DataChunk findDataChunk(const std::uint8_t* head, std::size_t n, std::uint64_t from = 12) {
  DataChunk chunk;
  const Container container = containerOf(head, n);
  if (container == Container::kOther) return chunk;
  if (container == Container::kAu) {
    // Big-endian offset of the data and its size (all ones: unknown).
    const std::uint32_t offset = bigEndian32(head + 4);
    const std::uint32_t size = bigEndian32(head + 8);
    chunk.found = true;
    chunk.start = offset;
    if (size != 0xFFFFFFFFu) chunk.end = std::int64_t{offset} + size;
    return chunk;
  }
  const bool wav = container == Container::kWav;
  std::uint64_t at = from;
  while (at + 8 <= n) {
    const std::uint32_t size = wav ? littleEndian32(head + at + 4) : bigEndian32(head + at + 4);
    if (std::memcmp(head + at, wav ? "data" : "SSND", 4) == 0) {
      // AIFF's sound data chunk begins with an offset and a block size;
      // its size counts them.
      chunk.start = static_cast<std::int64_t>(at + (wav ? 8 : 16));
      chunk.found = static_cast<std::uint64_t>(chunk.start) <= n;
      chunk.next = chunk.start;
      if (!placeholderLength(size)) chunk.end = static_cast<std::int64_t>(at + 8 + size);
      if (size == 0) chunk.zeroSizeAt = static_cast<std::int64_t>(at + 4);
      return chunk;
    }
    // Chunks are padded to an even length.
    at += 8 + static_cast<std::uint64_t>(size) + (size & 1u);
  }
  chunk.next = static_cast<std::int64_t>(at + 8);
  chunk.resume = at;
  return chunk;
}

}  // namespace

std::int64_t AudioReader::Source::pull(std::uint8_t* into, std::int64_t count) {
  if (pipeMemory) {
    const std::int64_t n = std::max<std::int64_t>(0, std::min(count, memorySize - consumed));
    std::memcpy(into, memory + consumed, static_cast<std::size_t>(n));
    if (n < count) atEnd = true;
    return n;
  }
  std::int64_t done = 0;
  while (done < count && !atEnd && stream) {
    // A stream read as it comes, the outputs served while it is quiet.
    int error = 0;
    const long n = readWhenReady(::fileno(file), into + done, static_cast<std::size_t>(count - done), idle, error);
    if (n > 0) {
      done += n;
    } else {
      afterEmptyRead(n, error);
    }
  }
  while (done < count && !atEnd) {
    const std::size_t n = std::fread(into + done, 1, static_cast<std::size_t>(count - done), file);
    done += static_cast<std::int64_t>(n);
    if (done == count) break;
    // fread returns short only at the end of the input or on an error.
    if (!std::ferror(file)) {
      atEnd = true;
    } else {
      const int error = errno;
      if (error == EINTR) std::clearerr(file);
      afterEmptyRead(-1, error);
    }
  }
  return done;
}

void AudioReader::Source::afterEmptyRead(long n, int error) {
  // Interrupted: read again, unless a stop was asked for.
  if (n < 0 && error == EINTR && (stopCheck == nullptr || !stopCheck())) return;
  if (n < 0 && error == EINTR) stopped = true;
  if (n < 0 && error != EINTR) readError = error;
  atEnd = true;
}

std::int64_t AudioReader::Source::pullSome(std::uint8_t* into, std::int64_t count) {
  if (!stream || pipeMemory) return pull(into, count);
  while (!atEnd) {
    int error = 0;
    const long n = readWhenReady(::fileno(file), into, static_cast<std::size_t>(count), idle, error);
    if (n > 0) return n;
    afterEmptyRead(n, error);
  }
  return 0;
}

bool AudioReader::Source::fillHead(std::int64_t size) {
  size = std::min(size, kPipeHead);
  const auto have = static_cast<std::int64_t>(head.size());
  if (have >= size || atEnd) return have >= size;
  head.resize(static_cast<std::size_t>(size));
  const std::int64_t got = pull(head.data() + have, size - have);
  head.resize(static_cast<std::size_t>(have + got));
  consumed += got;
  return have + got >= size;
}

// libsndfile takes a sound data size of 0 at its word, as no data; for a
// streaming writer it means "to the end". It is shown the other placeholder,
// all ones, which it reads to the end of the input.
void AudioReader::Source::patchZeroSize(std::uint8_t* out, std::int64_t start, std::int64_t n) const {
  if (zeroSizeAt < 0) return;
  for (std::int64_t i = std::max(start, zeroSizeAt); i < std::min(start + n, zeroSizeAt + 4); ++i) {
    out[i - start] = 0xFF;
  }
}

std::int64_t AudioReader::Source::read(void* into, std::int64_t count) {
  const std::int64_t start = position;
  const std::int64_t n = readUnpatched(into, count);
  patchZeroSize(static_cast<std::uint8_t*>(into), start, n);
  return n;
}

std::int64_t AudioReader::Source::readUnpatched(void* into, std::int64_t count) {
  if (count <= 0) return 0;
  auto* out = static_cast<std::uint8_t*>(into);
  if (memory != nullptr && !pipeMemory) {
    const std::int64_t n = std::max<std::int64_t>(0, std::min(count, length - position));
    std::memcpy(out, memory + position, static_cast<std::size_t>(n));
    position += n;
    return n;
  }
  if (seekable) {
    const std::int64_t n = pull(out, count);
    position += n;
    return n;
  }
  // A pipe: first what the head still holds, then fresh bytes, never past
  // the length libsndfile was told.
  if (length >= 0) count = std::min(count, std::max<std::int64_t>(0, length - position));
  const auto headLength = static_cast<std::int64_t>(head.size());
  std::int64_t done = 0;
  if (position < headLength) {
    const std::int64_t n = std::min(count, headLength - position);
    std::memcpy(out, head.data() + position, static_cast<std::size_t>(n));
    position += n;
    done = n;
  }
  // Past what was read (a jump over the data, see seek()) nothing is there.
  if (done < count && position == consumed && !atEnd) {
    const std::int64_t got = pull(out + done, count - done);
    // Kept while the head is all that was read, so the parser can go back.
    const std::int64_t keep = std::min(got, kPipeHead - headLength);
    if (keep > 0 && headLength == consumed) head.insert(head.end(), out + done, out + done + keep);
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
  if (memory != nullptr && !pipeMemory) {
    position = std::min(target, length);
    return position;
  }
  if (seekable) {
    if (std::fseek(file, static_cast<long>(target), SEEK_SET) != 0) return -1;
    atEnd = false;  // a file's end is met again by the next read there
    position = target;
    return position;
  }
  // A pipe goes back only into its head, and forward by reading.
  const auto headLength = static_cast<std::int64_t>(head.size());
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
  if (sndfile_ != nullptr) sndfileLibrary().close(sndfile_);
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
  int error = 0;
  source_.file = openInputStream(name_, error);
  if (source_.file == nullptr) return failErrno("cannot open: ", error);
  source_.ownsFile = true;
  return true;
}

bool AudioReader::openSource(std::string_view path) {
  close();
  source_ = Source{};
  source_.stopCheck = stopCheck_;
  source_.idle = idle_;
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
  source_.stream = !source_.seekable;
  if (!source_.seekable) return openPipeHead();
  // The first bytes: to tell an empty or unreadable input (a directory
  // opens, then fails to read) before libsndfile guesses at it, and to find
  // the length a header announces.
  std::array<std::uint8_t, 4096> first;
  const std::int64_t got = source_.read(first.data(), first.size());
  if (source_.readError != 0) return failErrno("cannot read: ", source_.readError);
  if (got == 0) return fail("empty input: no audio in it");
  const DataChunk chunk = findDataChunk(first.data(), static_cast<std::size_t>(got));
  source_.dataStart = chunk.start;
  source_.zeroSizeAt = chunk.zeroSizeAt;
  declaredDataEnd_ = chunk.end;
  if (source_.seek(0, SEEK_SET) != 0) return failErrno("cannot read: ", errno);
  return true;
}

// The header of a pipe is parsed on what it really holds. libsndfile is
// told a length, and trusts it: a pretended length far beyond the input
// lets a few bytes of a bad header make it allocate or loop without end. So
// the pipe is read ahead into a bounded head: for WAV and AIFF along the
// chunks up to the start of the sound data, for other containers a fixed
// amount. A pipe that ends within its head is then exactly a file of that
// length; one that goes on is told the length its header announces (or,
// for a placeholder length, one that no header can exhaust).
bool AudioReader::openPipeHead() {
  source_.head.reserve(static_cast<std::size_t>(kPipeHead));
  source_.fillHead(12);
  Container container = containerOf(source_.head.data(), source_.head.size());
  DataChunk chunk;
  if (container == Container::kWav || container == Container::kAiff) {
    for (;;) {
      chunk = findDataChunk(source_.head.data(), source_.head.size(), chunk.resume);
      if (chunk.found || source_.atEnd) break;
      if (chunk.next > kPipeHead) {
        // Read on as far as the head goes: a pipe that ends there is a
        // file, and gets the same verdict as one.
        if (!source_.fillHead(kPipeHead) && source_.atEnd) break;
        return fail("the header before the sound data is longer than " + std::to_string(kPipeHead) +
                    " bytes, more than is read ahead from a pipe");
      }
      source_.fillHead(chunk.next);
    }
  } else {
    if (container == Container::kAu) chunk = findDataChunk(source_.head.data(), source_.head.size());
    source_.fillHead(kOtherPipeHead);
  }
  if (source_.stopped) return false;
  if (source_.readError != 0) return failErrno("cannot read: ", source_.readError);
  if (source_.head.empty()) return fail("empty input: no audio in it");
  source_.dataStart = chunk.start;
  source_.zeroSizeAt = chunk.zeroSizeAt;
  declaredDataEnd_ = chunk.end;
  source_.position = 0;
  if (source_.atEnd) {
    source_.length = static_cast<std::int64_t>(source_.head.size());
  } else if (chunk.found && chunk.end >= 0 && container != Container::kAu) {
    source_.length = chunk.end;
  } else if (container != Container::kWav && container != Container::kAiff) {
    // The pipe goes on, under a header of a kind not walked here: it must
    // at least parse as what the head holds before libsndfile is told more.
    Source head;
    head.memory = source_.head.data();
    head.length = static_cast<std::int64_t>(source_.head.size());
    const Sndfile& sndfile = sndfileLibrary();
    if (!sndfile.loadError.empty()) return fail(sndfile.loadError);
    SF_VIRTUAL_IO io{vioLength, vioSeek, vioRead, vioWrite, vioTell};
    SF_INFO info{};
    SNDFILE* probe = sndfile.openVirtual(&io, SFM_READ, &info, &head);
    if (probe == nullptr) {
      return fail(std::string("not an audio file that can be read from a pipe (") + sndfile.strerror(nullptr) + ")");
    }
    sndfile.close(probe);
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
  const DataChunk chunk = findDataChunk(data, size);
  source_.zeroSizeAt = chunk.zeroSizeAt;
  declaredDataEnd_ = chunk.end;
  return openContainer(channel);
}

bool AudioReader::openMemoryPipe(const std::uint8_t* data, std::size_t size, int channel) {
  close();
  source_ = Source{};
  source_.stopCheck = stopCheck_;
  error_.clear();
  raw_ = false;
  name_ = "pipe";
  source_.memory = data;
  source_.pipeMemory = true;
  source_.memorySize = static_cast<std::int64_t>(size);
  if (!openPipeHead()) return false;
  return openContainer(channel);
}

bool AudioReader::openContainer(int channel) {
  bounded_ = false;
  pcm16_ = false;
  ended_ = false;
  const Sndfile& sndfile = sndfileLibrary();
  if (!sndfile.loadError.empty()) return fail(sndfile.loadError);
  SF_VIRTUAL_IO io{vioLength, vioSeek, vioRead, vioWrite, vioTell};
  SF_INFO info{};
  sndfile_ = sndfile.openVirtual(&io, SFM_READ, &info, &source_);
  if (sndfile_ == nullptr) {
    if (source_.readError != 0) return failErrno("cannot read: ", source_.readError);
    std::string reason = "not an audio file that can be read (";
    reason += sndfile.strerror(nullptr);
    reason += ")";
    return fail(reason);
  }
  rate_ = info.samplerate;
  channels_ = info.channels;
  if (!(rate_ >= kMinSampleRate && rate_ <= kMaxSampleRate)) {
    return fail("unsupported sample rate " + std::to_string(info.samplerate) + " Hz (8000 to 192000 Hz are supported)");
  }
  if (channels_ < 1 || static_cast<std::size_t>(channels_) > interleaved_.size()) {
    return fail("unsupported number of channels: " + std::to_string(channels_));
  }
  if (channel < 1 || channel > channels_) {
    return fail("no channel " + std::to_string(channel) + ": the file has " + std::to_string(channels_) +
                (channels_ == 1 ? " channel" : " channels"));
  }
  channel_ = channel - 1;
  // libsndfile scales 16-bit PCM in these containers by 2^-15 when it
  // reads it as floats, exactly as the int16 become floats downstream.
  const int container = info.format & SF_FORMAT_TYPEMASK;
  pcm16_ = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 &&
           (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_AIFF);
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
  // FLAC announces its length in samples (0 for unknown), whatever the
  // length of the input.
  framesRead_ = 0;
  announcedFrames_ = -1;
  announcedSlack_ = 0;
  oggWithoutEnd_ = false;
  const int type = info.format & SF_FORMAT_TYPEMASK;
  if (type == SF_FORMAT_FLAC && info.frames > 0 && info.frames < SF_COUNT_MAX) {
    announcedFrames_ = info.frames;
  }
  // An MP3's length comes from its Xing header, or is estimated from its
  // size and bit rate: a percent short of it is a cut, not an estimate.
  if (type == SF_FORMAT_MPEG && info.frames > 0 && info.frames < SF_COUNT_MAX) {
    announcedFrames_ = info.frames;
    announcedSlack_ = info.frames / 100;
  }
  // A whole Ogg file ends with a page that gives its length; without one
  // (libsndfile cannot tell the length) the file was cut.
  oggWithoutEnd_ = type == SF_FORMAT_OGG && source_.seekable && info.frames == SF_COUNT_MAX;
  return true;
}

bool AudioReader::openRaw(std::string_view path, long rate, int channels, int channel) {
  raw_ = true;
  ended_ = false;
  bounded_ = true;
  pcm16_ = true;
  rawStart_ = 0;
  rawEnd_ = 0;
  rawEnded_ = false;
  rawErrno_ = 0;
  rawFromFile_ = false;
  close();
  error_.clear();
  source_ = Source{};
  source_.stopCheck = stopCheck_;
  source_.idle = idle_;
  if (!openStream(path)) return false;
  if (!(static_cast<double>(rate) >= kMinSampleRate && static_cast<double>(rate) <= kMaxSampleRate)) {
    return fail("unsupported sample rate " + std::to_string(rate) + " Hz (8000 to 192000 Hz are supported)");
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
      totalFrames_ = end / (std::int64_t{2} * channels_);
      rawFromFile_ = true;
    }
  }
  std::clearerr(source_.file);
  source_.stream = !rawFromFile_;
  return true;
}

template <typename Sample>
std::size_t AudioReader::readRaw(Sample* out, std::size_t max) {
  const std::uint8_t* bytes = nullptr;
  const std::size_t samples = takeRaw(max, bytes);
  if (samples > 0) fromRaw(bytes, samples, out);
  return samples;
}

std::size_t AudioReader::takeRaw(std::size_t max, const std::uint8_t*& bytes) {
  std::size_t have = rawEnd_ - rawStart_;
  if (have < 2 * max && !rawEnded_) {
    // What is left goes to the front, then one read fills up: a block's
    // worth from a stream (a live pipe delivers as it comes), the whole
    // buffer from a file (fewer system calls).
    std::memmove(rawBytes(), rawBytes() + rawStart_, have);
    rawStart_ = 0;
    // A stream gives what has come, so a live pipe's last samples are not
    // held back until a block is full.
    const std::size_t want = rawFromFile_ ? sizeof rawSamples_ : 2 * max;
    const auto n = static_cast<std::size_t>(
        source_.stream ? source_.pullSome(rawBytes() + have, static_cast<std::int64_t>(want - have))
                       : source_.pull(rawBytes() + have, static_cast<std::int64_t>(want - have)));
    if (source_.stream ? source_.atEnd : n < want - have) {
      rawEnded_ = true;
      rawErrno_ = source_.readError;
    }
    have += n;
    rawEnd_ = have;
  }
  // Whole frames only.
  const auto frameBytes = 2 * static_cast<std::size_t>(channels_);
  const std::size_t samples = std::min(max, have / frameBytes * static_cast<std::size_t>(channels_));
  if (samples == 0) {
    // What was read before an error or a half sample is delivered first.
    if (source_.stopped) {
      // A stop is no failure, whatever it broke off.
    } else if (rawErrno_ != 0) {
      failErrno("cannot read: ", rawErrno_);
    } else if (have % 2 != 0 && rawEnded_) {
      fail("ends in the middle of a sample (an odd number of bytes)");
    } else if (have != 0 && rawEnded_) {
      fail("ends in the middle of a frame of " + std::to_string(channels_) + " channels");
    }
    return 0;
  }
  bytes = rawBytes() + rawStart_;
  rawStart_ += 2 * samples;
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

std::size_t AudioReader::readFrames(float* out, std::size_t maxFrames) { return readFramesOf(out, maxFrames); }

std::size_t AudioReader::readFrames16(std::int16_t* out, std::size_t maxFrames) {
  return pcm16_ ? readFramesOf(out, maxFrames) : 0;
}

const std::int16_t* AudioReader::nextFrames16(std::int16_t* buffer, std::size_t maxFrames, std::size_t& frames) {
  if (std::endian::native != std::endian::little || !raw_ || !pcm16_) {
    frames = readFrames16(buffer, maxFrames);
    return buffer;
  }
  // readFramesOf and readInterleaved's raw path, the samples left where
  // they were read.
  const auto channels = static_cast<std::size_t>(std::max(channels_, 1));
  const std::size_t most = std::min(maxFrames, kMaxSamples / channels);
  const std::uint8_t* bytes = nullptr;
  frames = failed() || most == 0 ? 0 : takeRaw(most * channels, bytes) / channels;
  if (frames == 0) {
    ended_ = true;
    return buffer;
  }
  return rawSamples_.data() + rawStart_ / 2 - frames * channels;
}

template <typename Sample>
std::size_t AudioReader::readFramesOf(Sample* out, std::size_t maxFrames) {
  const std::size_t frames = std::min(maxFrames, kMaxSamples / static_cast<std::size_t>(std::max(channels_, 1)));
  const std::size_t got = readInterleaved(out, frames);
  if (got == 0) ended_ = true;
  return got;
}

template <typename Sample>
std::size_t AudioReader::readInterleaved(Sample* out, std::size_t frames) {
  if (failed() || frames == 0) return 0;
  if (raw_) return readRaw(out, frames * static_cast<std::size_t>(channels_)) / static_cast<std::size_t>(channels_);
  if (sndfile_ == nullptr) return 0;
  const sf_count_t got = readSndfile(sndfile_, out, static_cast<sf_count_t>(frames));
  if (got <= 0) {
    if (source_.stopped) return 0;
    if (source_.readError != 0) {
      failErrno("cannot read: ", source_.readError);
    } else if (sndfileLibrary().error(sndfile_) == SF_ERR_NO_ERROR) {
      checkTruncation();
    } else {
      // A decoder that fails where the input ends short of what was
      // announced met the cut, not bad data.
      const bool atEnd = source_.seekable ? source_.position >= source_.length : source_.atEnd;
      if (atEnd) checkTruncation();
      if (!failed()) fail(std::string("cannot decode: ") + sndfileLibrary().strerror(sndfile_));
    }
    return 0;
  }
  framesRead_ += got;
  return static_cast<std::size_t>(got);
}

void AudioReader::checkTruncation() {
  if (oggWithoutEnd_) {
    fail("truncated: the Ogg stream ends without its last page, after " + std::to_string(framesRead_) + " samples");
    return;
  }
  if (announcedFrames_ >= 0 && framesRead_ < announcedFrames_ - announcedSlack_) {
    fail("truncated: the header announces " + std::to_string(announcedFrames_) + " samples, the input ends after " +
         std::to_string(framesRead_) + " (" + std::to_string(announcedFrames_ - framesRead_) + " missing)");
    return;
  }
  if (declaredDataEnd_ < 0) return;
  const bool pipe = !source_.seekable && (source_.memory == nullptr || source_.pipeMemory);
  const std::int64_t available = pipe ? source_.consumed : source_.length;
  if (available < declaredDataEnd_) {
    fail("truncated: the header announces " + std::to_string(declaredDataEnd_) + " bytes, the input ends after " +
         std::to_string(available) + " (" + std::to_string(declaredDataEnd_ - available) + " missing)");
  }
}

}  // namespace quorvel
