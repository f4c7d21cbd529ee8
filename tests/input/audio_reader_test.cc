/*
 * Writes short sound files and raw byte strings into a temporary directory, reads them back
 * through AudioReader and checks the samples, the end state and the error text. The fixture
 * supplies the directory and the writers, while sample() gives both the value written and the
 * value expected back, so a test needs no stored audio. Cut or damaged inputs are made by writing
 * a good file, loading its bytes and shortening or patching them. Where a test covers pipes, the
 * same bytes go once through openFile and once through openMemoryPipe, and the two must agree. An
 * error can surface at opening or during reading, so the tests look at failed() after the reads.
 */
#include "input/audio_reader.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/hostile_headers.h"

namespace quorvel {

namespace {

namespace fs = std::filesystem;

class AudioReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so tests of this fixture that reuse a file name such as
    // good.wav do not overwrite each other's files.
    dir_ = fs::temp_directory_path() /
           ("quorvel-audio-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Only builds the path and creates nothing, which lets a test name a file that must be missing.
  std::string path(std::string_view name) const { return (dir_ / name).string(); }

  // A file of frames * channels samples; channel c of frame i holds
  // (c + 1) * 0.1 * sin(i / 10), so the channels can be told apart.
  std::string writeSound(std::string_view name, int format, int rate, int channels, int frames) {
    // Zeroed first because libsndfile reads the format fields from this struct when opening for
    // writing.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    const std::string file = path(name);
    SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
    // With no handle to ask, passing nullptr makes libsndfile report why the last open failed.
    EXPECT_NE(out, nullptr) << sf_strerror(nullptr);
    std::vector<float> samples;
    for (int i = 0; i < frames; ++i) {
      // Interleaved order: the channels of frame 0, then those of frame 1, as sf_writef_float
      // expects.
      for (int c = 0; c < channels; ++c) samples.push_back(sample(i, c));
    }
    // The count is in frames, not samples: 100 frames of 2 channels take 200 floats from the
    // vector.
    sf_writef_float(out, samples.data(), frames);
    // Closing completes the header and flushes the data, so it has to happen before a reader opens
    // the file.
    sf_close(out);
    return file;
  }
  // The channel counts from 0 here but from 1 in openFile, hence the "channel - 1" where results
  // are compared. With the four channels used at most, the peak is 0.4, so integer formats do not
  // clip.
  static float sample(int frame, int channel) {
    return static_cast<float>((channel + 1) * 0.1 * std::sin(frame / 10.0));
  }
  std::string writeBytes(std::string_view name, const std::string& bytes) {
    const std::string file = path(name);
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // when the path is returned. Binary mode keeps newline bytes unchanged.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  static std::string readBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir_;
};

// Reads everything; the samples delivered before an error count too.
std::vector<float> readAll(AudioReader& reader) {
  std::vector<float> all;
  // A read of 0 ends the loop both at the end of the input and on an error, so callers check
  // failed() afterwards to tell the two apart.
  float block[AudioReader::kMaxBlock];
  while (std::size_t n = reader.read(block, AudioReader::kMaxBlock)) all.insert(all.end(), block, block + n);
  return all;
}

TEST_F(AudioReaderTest, ReadsTheChosenChannelOfEveryContainerInFixedBlocks) {
  struct Case {
    std::string_view name;
    int format;
    int channels;
    int channel;
    // For 16-bit formats this is two quantization steps, 2 / 32768 = 1 / 16384.
    double tolerance;  // of the sample format
    bool bounded;      // integers: the comparator may skip its bounding
  };
  const Case kCases[] = {
      {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 1, 1.0 / 16384, true},
      {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 1, 1e-7, false},
      {"double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, 1, 1e-7, false},
      {"stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 2, 1e-6, true},
      {"four.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 4, 3, 1.0 / 16384, true},
  };
  constexpr int kFrames = 10000;  // more than one block
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file = writeSound(c.name, c.format, 44100, c.channels, kFrames);
    AudioReader reader;
    ASSERT_TRUE(reader.openFile(file, c.channel)) << reader.error();
    EXPECT_EQ(reader.sampleRate(), 44100);
    EXPECT_EQ(reader.totalFrames(), kFrames);
    EXPECT_EQ(reader.samplesBounded(), c.bounded);
    const std::vector<float> all = readAll(reader);
    EXPECT_FALSE(reader.failed()) << reader.error();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kFrames));
    // The total count is checked above; the step of 97 frames then samples the whole length at
    // changing phases of the sine, whose period is about 63 frames.
    for (int i = 0; i < kFrames; i += 97) {
      ASSERT_NEAR(all[static_cast<std::size_t>(i)], sample(i, c.channel - 1), c.tolerance) << i;
    }
  }
}

TEST_F(AudioReaderTest, ReadsRawLittleEndianSixteenBitSamples) {
  // The length 8 is given explicitly because the literal starts with a zero byte and would
  // otherwise end there.
  const std::string file = writeBytes("raw.s16", std::string("\x00\x40\x00\xC0\xFF\x7F\x00\x80", 8));
  AudioReader reader;
  ASSERT_TRUE(reader.openRaw(file, 22050)) << reader.error();
  EXPECT_EQ(reader.sampleRate(), 22050);
  EXPECT_TRUE(reader.samplesBounded());
  // Exact comparison is sound because dividing a 16-bit value by 32768 is exact in a float: 0x4000
  // is 16384, giving 0.5, and 0x8000 is -32768, giving -1.0.
  EXPECT_EQ(readAll(reader), (std::vector<float>{0.5f, -0.5f, 32767 / 32768.0f, -1.0f}));
  EXPECT_FALSE(reader.failed());
}

TEST_F(AudioReaderTest, SixteenBitFramesAreTheSamplesTheFloatsAreMadeOf) {
  struct Case {
    std::string_view name;
    int format;  // 0: raw
    bool pcm16;
  };
  const Case kCases[] = {
      {"three.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
      {"three.s16", 0, true},
      {"three.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
      {"three24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, false},
  };
  constexpr int kFrames = 7000;  // more than one block
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string file = writeSound(
        c.name, c.format == 0 ? SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE : c.format, 48000, 3, kFrames);
    // Each reader has its own position, so the same input is opened three times and read in step.
    // Channel 1 in openFile does not narrow the frame reads below, which deliver three interleaved
    // channels.
    const auto open = [&](AudioReader& reader) {
      return c.format == 0 ? reader.openRaw(file, 48000, 3) : reader.openFile(file, 1);
    };
    AudioReader floats;
    AudioReader shorts;
    AudioReader inPlace;  // nextFrames16(): raw input where it was read
    ASSERT_TRUE(open(floats)) << floats.error();
    ASSERT_TRUE(open(shorts)) << shorts.error();
    ASSERT_TRUE(open(inPlace)) << inPlace.error();
    // The 16-bit path is expected only on a little-endian host, where the stored samples already
    // have the native byte order.
    EXPECT_EQ(shorts.pcm16(), c.pcm16 && std::endian::native == std::endian::little);
    // For FLAC and 24-bit input the test ends here, having checked that pcm16() is false.
    if (!shorts.pcm16()) continue;
    std::vector<float> a(3 * 1000);
    std::vector<std::int16_t> b(3 * 1000);
    std::vector<std::int16_t> buffer(3 * 1000);
    std::size_t frames = 0;
    std::size_t m = 0;
    while (std::size_t n = floats.readFrames(a.data(), 1000)) {
      ASSERT_EQ(shorts.readFrames16(b.data(), 1000), n);
      // The samples must be taken through the returned pointer, since they may lie where the input
      // was read and not in the buffer passed in. The frame count comes back in m.
      const std::int16_t* d = inPlace.nextFrames16(buffer.data(), 1000, m);
      ASSERT_EQ(m, n);
      for (std::size_t i = 0; i < 3 * n; ++i) {
        ASSERT_EQ(a[i], static_cast<float>(b[i]) / 32768.0f) << frames;
        ASSERT_EQ(d[i], b[i]) << frames;
      }
      frames += n;
    }
    // A further read after the last frame must give 0 without becoming an error.
    EXPECT_EQ(shorts.readFrames16(b.data(), 1000), 0u);
    inPlace.nextFrames16(buffer.data(), 1000, m);
    EXPECT_EQ(m, 0u);
    EXPECT_TRUE(shorts.ended());
    EXPECT_TRUE(inPlace.ended());
    EXPECT_EQ(frames, static_cast<std::size_t>(kFrames));
    EXPECT_FALSE(shorts.failed()) << shorts.error();
  }
}

TEST_F(AudioReaderTest, BadInputGivesOneMessageNamingItAndKeepsWhatWasRead) {
  // 20000 mono 16-bit samples after a 44-byte header make 40044 bytes, the size the truncation
  // message below must quote.
  const std::string wav = writeSound("good.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 20000);
  const std::string wavBytes = readBytes(wav);
  fs::create_directories(path("folder.wav"));
  struct Case {
    std::string_view name;
    std::string file;
    bool raw;
    long rate;    // for raw input
    int channel;  // for containers
    // Matched as a part of the message, so a case may give just its beginning.
    std::string_view reason;
    std::size_t samplesBefore;  // delivered before the error
  };
  // The cut WAV keeps 44 + 2 * 15000 = 30044 of 40044 bytes, so 10000 are missing and 15000
  // samples still arrive. One byte more leaves half a sample, which is not delivered, and the
  // count stays 15000.
  const Case kCases[] = {
      {"missing file", path("missing.wav"), false, 0, 1, "cannot open: No such file or directory", 0},
      {"directory", path("folder.wav"), false, 0, 1, "cannot read: Is a directory", 0},
      {"empty file", writeBytes("empty.wav", ""), false, 0, 1, "empty input", 0},
      {"not audio", writeBytes("notes.wav", "These are notes, not sound.\n"), false, 0, 1,
       "not an audio file that can be read", 0},
      {"header cut short", writeBytes("header.wav", wavBytes.substr(0, 30)), false, 0, 1,
       "not an audio file that can be read", 0},
      {"truncated WAV", writeBytes("cut.wav", wavBytes.substr(0, 44 + 2 * 15000)), false, 0, 1,
       "truncated: the header announces 40044 bytes, the input ends after 30044 (10000 missing)", 15000},
      {"truncated in a sample", writeBytes("odd.wav", wavBytes.substr(0, 44 + 2 * 15000 + 1)), false, 0, 1, "truncated",
       15000},
      {"rate too low", writeSound("slow.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4000, 1, 100), false, 0, 1,
       "unsupported sample rate 4000 Hz (8000 to 192000 Hz are supported)", 0},
      {"no such channel", writeSound("two.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 2, 100), false, 0, 3,
       "no channel 3: the file has 2 channels", 0},
      {"channel 0", wav, false, 0, 0, "no channel 0: the file has 1 channel", 0},
      {"raw ends in a sample", writeBytes("odd.raw", std::string(2 * 5000 + 1, '\x01')), true, 48000, 1,
       "ends in the middle of a sample (an odd number of bytes)", 5000},
      // Longer than the read-ahead of a file: the half sample after several refills.
      {"raw ends in a sample late", writeBytes("long-odd.raw", std::string(2 * 100000 + 1, '\x01')), true, 48000, 1,
       "ends in the middle of a sample (an odd number of bytes)", 100000},
      {"raw directory", path("folder.wav"), true, 8000, 1, "cannot read: Is a directory", 0},
      {"raw rate too high", writeBytes("fast.raw", "\x01\x02"), true, 384000, 1, "unsupported sample rate 384000 Hz",
       0},
      {"raw missing", path("missing.raw"), true, 8000, 1, "cannot open: No such file", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    AudioReader reader;
    const bool opened = c.raw ? reader.openRaw(c.file, c.rate) : reader.openFile(c.file, c.channel);
    // A failed open counts as zero samples, so a case passes whether its error appears at opening
    // or at the first read.
    const std::vector<float> all = opened ? readAll(reader) : std::vector<float>{};
    ASSERT_TRUE(reader.failed());
    EXPECT_EQ(all.size(), c.samplesBefore);
    const std::string& error = reader.error();
    // rfind with start position 0 is a prefix test: the message has to begin with the path as it
    // was given.
    EXPECT_EQ(error.rfind(c.file + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

// Short input is told from a complete one by what the container announced,
// the same way whether it is read as a file or from a pipe.
TEST_F(AudioReaderTest, InputShorterThanItsContainerAnnouncedIsAnErrorFromAFileAndAPipe) {
  struct Case {
    std::string_view name;
    int format;
  };
  const Case kCases[] = {
      {"cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
      {"cut.au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
      {"cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
  };
  constexpr int kFrames = 40000;
  for (const Case& c : kCases) {
    const std::string whole = readBytes(writeSound(c.name, c.format, 22050, 1, kFrames));
    const std::string cut = whole.substr(0, whole.size() / 2);
    // A separate name keeps the whole file intact for the runs that open it by path.
    const std::string file = writeBytes(std::string("half-") + std::string(c.name), cut);
    for (const bool pipe : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (pipe ? " from a pipe" : " from a file"));
      for (const std::string* bytes : {&whole, &cut}) {
        AudioReader reader;
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
        const bool opened = pipe ? reader.openMemoryPipe(data, bytes->size(), 1)
                                 : reader.openFile(bytes == &whole ? path(c.name) : file, 1);
        // Even the cut input must open, as its header is complete; the shortage shows when reading
        // reaches the end.
        ASSERT_TRUE(opened) << reader.error();
        const std::size_t samples = readAll(reader).size();
        if (bytes == &whole) {
          EXPECT_FALSE(reader.failed()) << reader.error();
          EXPECT_EQ(samples, static_cast<std::size_t>(kFrames));
        } else {
          EXPECT_TRUE(reader.failed());
          EXPECT_NE(reader.error().find(": truncated: the header announces "), std::string::npos) << reader.error();
          EXPECT_NE(reader.error().find(" missing)"), std::string::npos) << reader.error();
          // What came before the cut is delivered (a FLAC decoder may keep
          // back the frame that was cut).
          EXPECT_GT(samples, static_cast<std::size_t>(kFrames / 3));
        }
      }
    }
  }
}

// Streaming writers cannot go back to fill in the length: the placeholders
// they leave read to the end of the input, as does a header that
// announces more than a pipe of another kind could tell.
TEST_F(AudioReaderTest, PlaceholderLengthsReadToTheEndOfTheInput) {
  const std::string wav = readBytes(writeSound("good.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 20000));
  // The patching below uses fixed offsets, so the layout is checked first: with "data" at 36, its
  // length field is at 40 to 43.
  ASSERT_EQ(wav.substr(36, 4), "data");
  for (const std::uint32_t placeholder : {0u, 0x7FFFF000u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(placeholder);
    std::string bytes = wav;
    for (int i = 0; i < 4; ++i) {
      // Lengths are stored lowest byte first, so 0x7FFFF000 is written as 00 F0 FF 7F. The RIFF
      // length at offset 4 gets the same placeholder.
      bytes[static_cast<std::size_t>(40 + i)] = static_cast<char>(placeholder >> (8 * i));
      bytes[static_cast<std::size_t>(4 + i)] = static_cast<char>(placeholder >> (8 * i));
    }
    // The same cut with a real length in the header is reported as truncated; here it has to count
    // as a normal end after 15000 samples.
    bytes = bytes.substr(0, 44 + 2 * 15000);
    for (const bool pipe : {false, true}) {
      SCOPED_TRACE(pipe ? "pipe" : "file");
      AudioReader reader;
      const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
      const bool opened =
          pipe ? reader.openMemoryPipe(data, bytes.size(), 1) : reader.openFile(writeBytes("streamed.wav", bytes), 1);
      ASSERT_TRUE(opened) << reader.error();
      EXPECT_EQ(readAll(reader).size(), 15000u);
      EXPECT_FALSE(reader.failed()) << reader.error();
    }
  }
}

// Headers whose chunks claim far more than the input holds: from a pipe
// they end with the same clear error as from a file, at once.
TEST_F(AudioReaderTest, BadHeadersOnAPipeFailAsTheyDoInAFile) {
  std::vector<std::string> headers(std::begin(kHostileHeaders), std::end(kHostileHeaders));
  // A chunk before the sound data larger than what a pipe is read ahead.
  headers.push_back(std::string("RIFF\x00\x00\x00\x00WAVEJUNK\x00\x00\x00\x10", 20) + std::string(1 << 21, '\0'));
  for (const std::string& header : headers) {
    SCOPED_TRACE(header.substr(0, 12));
    AudioReader file;
    AudioReader pipe;
    // The results of both opens are left unused because failed() is checked below. The file must
    // have failed at opening, as it is never read, while the pipe may also fail at its first read.
    file.openFile(writeBytes("header", header), 1);
    pipe.openMemoryPipe(reinterpret_cast<const std::uint8_t*>(header.data()), header.size(), 1);
    float block[AudioReader::kMaxBlock];
    EXPECT_EQ(pipe.read(block, AudioReader::kMaxBlock), 0u);
    EXPECT_TRUE(pipe.failed());
    EXPECT_TRUE(file.failed());
    if (header.size() < 100) {
      // The messages start with the input's name, which differs between pipe and file, so it is
      // cut off before comparing.
      EXPECT_EQ(pipe.error().substr(pipe.name().size()), file.error().substr(file.name().size()));
    } else {
      // The added header is followed by 2097152 bytes, twice the limit named here, so the pipe
      // reports that limit and its text is not compared with the file's.
      EXPECT_NE(pipe.error().find("longer than 1048576 bytes"), std::string::npos) << pipe.error();
    }
  }
}

}  // namespace

}  // namespace quorvel
