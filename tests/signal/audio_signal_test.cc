/*
 * Checks the rendering of an AFSK signal to audio samples and its way through a file and back.
 * Tones of known length are rendered with and without an impairment, and the two results are
 * compared by mean power or sample by sample, which isolates the effect of tilt or noise. The last
 * test writes WAV and headerless raw files and reads them back through the program's own reader.
 */
#include "signal/audio_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "input/audio_reader.h"
#include "signal/afsk_signal.h"

namespace quorvel {

namespace {

// Bursts of one tone each, back to back: line level 1 keys the lower tone,
// 0 the upper one.
AfskSignal steadyTones(const std::vector<std::pair<std::uint8_t, int>>& levelAndBits) {
  std::vector<std::vector<std::uint8_t>> bursts;
  // One burst per pair: {1, 240} becomes 240 equal bits, 0.2 s of 1200 Hz at 1200 baud.
  for (const auto& [level, bits] : levelAndBits) bursts.emplace_back(static_cast<std::size_t>(bits), level);
  return AfskSignal(*afskTonesForMode(3), bursts, AfskOptions{});
}

// Renders the signal with the options through the impairments into memory.
std::vector<float> render(const AfskSignal& signal, const AudioSignalOptions& options) {
  // The two frequencies repeat the tones of mode 3, which steadyTones uses; they have to be
  // changed together.
  return renderAudioSignal(signal, 1200, 2200, options);
}

// Mean square of the samples in [from, to). The range must not be empty, as its length is the
// divisor.
double power(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * static_cast<double>(x[i]);
  return sum / static_cast<double>(to - from);
}

TEST(AudioSignal, TiltChangesTheTonesLevelsButNotTheirTiming) {
  const AfskSignal signal = steadyTones({{1, 240}, {0, 240}});  // 0.2 s each
  AudioSignalOptions options;
  options.sampleRate = 44100;
  const std::vector<float> flat = render(signal, options);
  options.tiltDbPerOctave = -6;
  const std::vector<float> tilted = render(signal, options);
  ASSERT_EQ(tilted.size(), flat.size());
  // The middle 0.1 s of each burst, away from the edges the filter smooths.
  auto middle = [&](int burst) {
    // At 44100 Hz this gives roughly samples 2205 to 6615 for burst 0 and 11025 to 15435 for burst
    // 1.
    const auto start = static_cast<std::size_t>((0.2 * burst + 0.05) * options.sampleRate);
    return std::pair{start, start + static_cast<std::size_t>(0.1 * options.sampleRate)};
  };
  const auto [low0, low1] = middle(0);
  const auto [high0, high1] = middle(1);
  // Dividing by the flat rendering cancels the level of the tone itself and leaves the gain of the
  // tilt.
  const double lowDb = 10 * std::log10(power(tilted, low0, low1) / power(flat, low0, low1));
  const double highDb = 10 * std::log10(power(tilted, high0, high1) / power(flat, high0, high1));
  // -6 dB per octave over log2(2200 / 1200) octaves, around their centre.
  EXPECT_NEAR(lowDb - highDb, 6 * std::log2(2200.0 / 1200.0), 0.2);
  // The tones are 0.874 octaves apart, so they differ by 5.25 dB; centred between them, the lower
  // gains about 2.6 dB and the upper loses as much.
  EXPECT_NEAR(lowDb + highDb, 0.0, 0.3);
  // Same phase: the tilted tone is the flat one scaled, sample for sample.
  const double gain = std::pow(10.0, lowDb / 20);
  for (std::size_t i = low0; i < low1; ++i) ASSERT_NEAR(tilted[i], gain * static_cast<double>(flat[i]), 2e-3) << i;
}

TEST(AudioSignal, NoiseHasThePowerItsRatioGivesInAThreeKilohertzBandAndFollowsTheSeed) {
  const AfskSignal signal = steadyTones({{1, 1200}});
  for (double rate : {22050.0, 44100.0}) {
    SCOPED_TRACE(rate);
    AudioSignalOptions options;
    options.sampleRate = rate;
    options.amplitude = 0.1;
    const std::vector<float> clean = render(signal, options);
    options.noise = true;
    options.snrDb = 3;
    const std::vector<float> noisy = render(signal, options);
    std::vector<float> noise(noisy.size());
    // Both renderings contain the same tone, so their difference is the noise alone.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = noisy[i] - clean[i];
    // The tone's power is 0.1² / 2 = 0.005, and 3 dB less is 0.0025. That is the noise within 3
    // kHz; spread evenly up to half the sample rate it totals 7.35 times as much at 44100 Hz,
    // about 0.0184, and 3.675 times at 22050 Hz.
    const double expected = 0.1 * 0.1 / 2 / std::pow(10.0, 0.3) * (rate / 2) / 3000;
    EXPECT_NEAR(power(noise, 0, noise.size()) / expected, 1.0, 0.03);
    EXPECT_EQ(render(signal, options), noisy);
    options.seed = 2;
    EXPECT_NE(render(signal, options), noisy);
  }
}

TEST(AudioSignal, WritesWavAndRawThatReadBackClippedToFullScale) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("quorvel-audio-signal-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  const AfskSignal signal = steadyTones({{1, 60}});
  AudioSignalOptions options;
  options.sampleRate = 16000;
  options.amplitude = 1.5;  // beyond full scale
  const std::vector<float> expected = render(signal, options);
  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "raw" : "wav");
    const std::string file = (dir / (raw ? "out.raw" : "out.wav")).string();
    {
      // The inner block ends the writer's life before the reader opens the same file, and close()
      // is checked because late write errors can surface there.
      AudioFileWriter writer;
      ASSERT_TRUE(raw ? writer.openRaw(file) : writer.openWav(file, options.sampleRate));
      ASSERT_TRUE(writeAudioSignal(signal, 1200, 2200, options, writer));
      ASSERT_TRUE(writer.close()) << writer.error();
    }
    AudioReader reader;
    // Raw data carries no header, so the rate has to be supplied; for WAV it must come back from
    // the file.
    ASSERT_TRUE(raw ? reader.openRaw(file, 16000) : reader.openFile(file, 1)) << reader.error();
    EXPECT_EQ(reader.sampleRate(), 16000);
    // The ten spare samples let a file that is too long show up as a wrong count instead of being
    // cut to fit.
    std::vector<float> back(expected.size() + 10);
    std::size_t got = 0;
    while (std::size_t n =
               reader.read(back.data() + got, std::min<std::size_t>(AudioReader::kMaxBlock, back.size() - got)))
      got += n;
    ASSERT_EQ(got, expected.size());
    for (std::size_t i = 0; i < got; ++i) {
      // Rendering itself does not clip, so the expected samples reach 1.5 and are clamped here to
      // match what the file can hold.
      ASSERT_NEAR(back[i], std::clamp(expected[i], -1.0f, 1.0f), 1.0 / 16000) << i;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

}  // namespace quorvel
