// Every signal kernel of every vector level against the scalar one on the
// same inputs, bit for bit: lengths around the vectors' and groups' widths
// (odd ones among them), and the values that select differently (-0, 0,
// NaN, large). The stages' own tests run each level over blocks of uneven
// sizes; the comparator's chains are compared whole here as well.
#include "dsp/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dsp/software_comparator.h"
#include "signal/afsk_generator.h"
#include "signal/audio_signal.h"
#include "support/kernel_levels.h"

namespace quorvel {

namespace {

// Lengths around 4, 8 and 16 wide and the blocks' 4096.
const std::size_t kLengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 65, 100, 255, 257, 1000, 4096};

// Uniform values from -scale up to scale. The same seed always gives the same samples, so calls
// that need independent inputs, such as the even and odd halves below, pass different seeds.
std::vector<float> noise(std::size_t n, unsigned seed, float scale = 1.0f) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-scale, scale);
  std::vector<float> v(n);
  for (float& x : v) x = value(random);
  return v;
}

// Compares the stored bytes of each element instead of using ==, which would take -0 and 0 as
// equal and a NaN as different from itself. Here -0 against 0 fails and two NaNs with the same
// bits pass. The unary + in the message promotes small integers so that they print as numbers.
// With n of 0 nothing is read and the result is success.
template <typename T>
::testing::AssertionResult sameBits(const T* a, const T* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (std::memcmp(a + i, b + i, sizeof(T)) != 0) {
      return ::testing::AssertionFailure()
             << "first difference at " << i << " of " << n << ": " << +a[i] << " against " << +b[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// Runs each test body once per vector level: level() is the table under test and scalar() the
// reference. Both get the same inputs and write to separate outputs, which are then compared by
// bits, so a level that adds in another order or rounds at another step fails even where the
// difference is tiny.
class KernelsTest : public ::testing::TestWithParam<KernelLevel> {
 protected:
  void SetUp() override {
    // Null where the processor lacks the level. Skipping in SetUp keeps the test body from
    // running, so level() never dereferences null there.
    level_ = kernelsAt(GetParam());
    if (level_ == nullptr) GTEST_SKIP() << "the processor has no " << kernelLevelName(GetParam());
  }
  const Kernels& level() const { return *level_; }
  static const Kernels& scalar() { return *kernelsAt(KernelLevel::scalar); }

 private:
  const Kernels* level_ = nullptr;
};

// The last stage writes one run of outputs. The early stage deals its outputs alternately into two
// arrays, the first taking the odd one over: 5 outputs leave 3 in the first and 2 in the second,
// hence (outputs + 1) / 2 and outputs / 2 in the checks.
TEST_P(KernelsTest, HalfBandStages) {
  const std::vector<float> even = noise(4096 + 64, 1);
  const std::vector<float> odd = noise(4096 + 64, 2);
  const std::vector<float> taps = noise(27, 3, 0.5f);
  for (std::size_t outputs : kLengths) {
    SCOPED_TRACE(outputs);
    // Sixteen floats more than asked for, so a kernel may store whole vectors past the last
    // output. Only the first `outputs` values are compared, since what lies beyond them is not
    // part of the result.
    std::vector<float> a(outputs + 16, 9.0f);
    std::vector<float> b(outputs + 16, 9.0f);
    level().halfBandLast(even.data(), odd.data(), taps.data(), outputs, a.data());
    scalar().halfBandLast(even.data(), odd.data(), taps.data(), outputs, b.data());
    EXPECT_TRUE(sameBits(a.data(), b.data(), outputs)) << "last";
    std::vector<float> first[2] = {std::vector<float>(outputs / 2 + 16), std::vector<float>(outputs / 2 + 16)};
    std::vector<float> second[2] = {std::vector<float>(outputs / 2 + 16), std::vector<float>(outputs / 2 + 16)};
    level().halfBandEarlySplit(even.data(), odd.data(), taps.data(), outputs, first[0].data(), second[0].data());
    scalar().halfBandEarlySplit(even.data(), odd.data(), taps.data(), outputs, first[1].data(), second[1].data());
    EXPECT_TRUE(sameBits(first[0].data(), first[1].data(), (outputs + 1) / 2)) << "split, first";
    EXPECT_TRUE(sameBits(second[0].data(), second[1].data(), outputs / 2)) << "split, second";
  }
}

TEST_P(KernelsTest, SplitsIntoEvenAndOdd) {
  // The float split starts one sample in and takes 2 * 4096 samples for the longest length, so it
  // reads up to index 8192 of 8194. Starting at + 1 also moves the source off the allocation's own
  // alignment.
  const std::vector<float> floats = noise(2 * 4096 + 2, 4);
  std::vector<std::int16_t> pcm(floats.size());
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(floats[i] * 32767.0f);
  // The conversion above truncates values of at most 32767 in size, so it cannot yield the lowest
  // 16-bit value. That one is put in by hand, being the one whose negation does not fit in 16
  // bits.
  pcm[0] = -32768;
  for (std::size_t pairs : kLengths) {
    SCOPED_TRACE(pairs);
    std::vector<float> even[2] = {std::vector<float>(pairs), std::vector<float>(pairs)};
    std::vector<float> odd[2] = {std::vector<float>(pairs), std::vector<float>(pairs)};
    level().splitFloats(floats.data() + 1, pairs, even[0].data(), odd[0].data());
    scalar().splitFloats(floats.data() + 1, pairs, even[1].data(), odd[1].data());
    EXPECT_TRUE(sameBits(even[0].data(), even[1].data(), pairs));
    EXPECT_TRUE(sameBits(odd[0].data(), odd[1].data(), pairs));
    // Scale 1 keeps the integers' own values, and 1/32768 brings them to -1 up to just below 1.
    // Being a power of two, the latter loses no bits: -32768 becomes exactly -1.
    for (float scale : {1.0f, 1.0f / 32768.0f}) {
      level().splitPcm16(pcm.data(), pairs, even[0].data(), odd[0].data(), scale);
      scalar().splitPcm16(pcm.data(), pairs, even[1].data(), odd[1].data(), scale);
      EXPECT_TRUE(sameBits(even[0].data(), even[1].data(), pairs)) << "16-bit, scale " << scale;
      EXPECT_TRUE(sameBits(odd[0].data(), odd[1].data(), pairs)) << "16-bit, scale " << scale;
    }
  }
}

TEST_P(KernelsTest, SymmetricFirWithOneOrTwoTapSets) {
  // 27, 37 and 41 taps run the AVX2 kernels with their length fixed.
  for (std::size_t tapCount : {1, 3, 15, 27, 37, 41, 101, 255}) {
    std::vector<float> taps = noise(tapCount, static_cast<unsigned>(tapCount), 0.3f);
    std::vector<float> second = noise(tapCount, static_cast<unsigned>(tapCount) + 1, 0.3f);
    // Mirrors the first half onto the second, as the kernel's pairing of samples at equal distance
    // from the centre needs. With 3 taps only taps[2] = taps[0] is set and the centre taps[1]
    // stays; with 1 tap the loop does nothing.
    for (std::size_t k = 0; k < tapCount / 2; ++k) {
      taps[tapCount - 1 - k] = taps[k];
      second[tapCount - 1 - k] = second[k];
    }
    // Output i needs the samples from i to i + tapCount - 1, so n outputs need n + tapCount - 1 of
    // them. The 16 more leave room for loads of whole vectors at the end.
    const std::vector<float> x = noise(tapCount - 1 + 4096 + 16, 5);
    for (std::size_t n : kLengths) {
      for (bool both : {false, true}) {
        SCOPED_TRACE(std::to_string(tapCount) + " taps, " + std::to_string(n) + (both ? ", both" : ""));
        std::vector<float> out[2] = {std::vector<float>(n), std::vector<float>(n)};
        std::vector<float> secondOut[2] = {std::vector<float>(n), std::vector<float>(n)};
        // A null second output asks for the first tap set alone, though the second taps are still
        // passed. The kernels have a separate way through for each case, so both are run at each
        // length.
        level().symmetricFir(x.data(), taps.data(), second.data(), tapCount, n, out[0].data(),
                             both ? secondOut[0].data() : nullptr);
        scalar().symmetricFir(x.data(), taps.data(), second.data(), tapCount, n, out[1].data(),
                              both ? secondOut[1].data() : nullptr);
        EXPECT_TRUE(sameBits(out[0].data(), out[1].data(), n));
        // Without a second output neither call is given these buffers, so both keep their zeros
        // and the check holds of itself. It tells something only when `both` is set.
        EXPECT_TRUE(sameBits(secondOut[0].data(), secondOut[1].data(), n));
      }
    }
  }
}

// The weights cover no tilt, a negative one and one above 1. Neither -0.7 nor 1.3 is exact in
// binary, so their products round, and a kernel that rounds at another step than the scalar one
// shows up in the last bit.
TEST_P(KernelsTest, MixesTheTilt) {
  const std::vector<float> flat = noise(4096, 6);
  const std::vector<float> slope = noise(4096, 7);
  for (std::size_t n : kLengths) {
    for (float w : {0.0f, -0.7f, 1.3f}) {
      SCOPED_TRACE(std::to_string(n) + " at " + std::to_string(w));
      std::vector<float> out[2] = {std::vector<float>(n), std::vector<float>(n)};
      level().mixTilt(out[0].data(), flat.data(), slope.data(), w, n);
      scalar().mixTilt(out[1].data(), flat.data(), slope.data(), w, n);
      EXPECT_TRUE(sameBits(out[0].data(), out[1].data(), n));
    }
  }
}

// A window as the crossing search keeps it: a band-limited signal with
// noise, stretches of exact 0, and a few values that are not ordinary.
std::vector<float> crossingWindow(std::size_t n) {
  std::vector<float> w(n);
  std::mt19937 random(8);
  std::normal_distribution<double> jitter(0.0, 0.2);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 11025.0;
    w[i] = static_cast<float>(std::sin(2 * std::numbers::pi * 1200 * t) +
                              0.6 * std::sin(2 * std::numbers::pi * 2200 * t + 1) + jitter(random));
    // Three samples of exact 0 at every 97th place. Zero counts as not above 0, so a run of zeros
    // after negative samples makes no change, while one after positive samples makes a change at
    // its first zero.
    if (i % 97 < 3) w[i] = 0.0f;
  }
  // These are set after the loop so that the signal does not overwrite them, and they need a
  // window of more than 200 samples. Places 40 and 41 are neighbours: neither -0 nor NaN is above
  // 0, so there is no change between them.
  w[40] = -0.0f;
  w[41] = std::numeric_limits<float>::quiet_NaN();
  w[200] = 1.0e30f;
  return w;
}

TEST_P(KernelsTest, SignWords) {
  // Each word stands for 64 samples, so the longest run below, 70 words, takes the whole window.
  // The smaller counts stop inside it, odd ones included, to reach what a kernel does with a last
  // word left over.
  const std::vector<float> w = crossingWindow(64 * 70);
  for (std::size_t words : {1, 2, 3, 7, 70}) {
    SCOPED_TRACE(words);
    std::vector<std::uint64_t> a(words);
    std::vector<std::uint64_t> b(words);
    level().signWords(w.data(), words, a.data());
    scalar().signWords(w.data(), words, b.data());
    EXPECT_EQ(a, b);
  }
}

TEST_P(KernelsTest, LocatesAndPlacesCrossings) {
  const std::vector<float> w = crossingWindow(4096 + 16);
  std::vector<std::uint16_t> changes;
  // Leaves out the first four samples and the last four, so each listed place has neighbours on
  // both sides for the smooth placement to read. The window has 4112 samples, so each place fits
  // in 16 bits.
  for (std::size_t j = 4; j + 4 < w.size(); ++j) {
    if ((w[j - 1] > 0.0f) != (w[j] > 0.0f)) changes.push_back(static_cast<std::uint16_t>(j));
  }
  // Makes sure that the lengths up to 257 all run at full size and that the longest run covers
  // many changes, instead of the test passing on a nearly empty list.
  ASSERT_GT(changes.size(), 900u);
  for (std::size_t found : kLengths) {
    // `found` is a copy, so kLengths stays as it is. A length beyond the number of changes runs
    // over all of them: with 1200 changes, 4096 becomes 1200.
    found = std::min(found, changes.size());
    for (bool smooth : {false, true}) {
      SCOPED_TRACE(std::to_string(found) + (smooth ? " smooth" : " raw"));
      // Eight valid places past the count, as the crossing search leaves.
      std::vector<std::uint16_t> at(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(found));
      // Place 7 lies well inside the window, so a kernel that works on eight at a time may load
      // around these extra entries without leaving it. The output arrays have the same eight spare
      // elements for its stores, and the checks stop at `found`.
      at.resize(found + 8, 7);
      std::vector<float> fraction[2] = {std::vector<float>(found + 8), std::vector<float>(found + 8)};
      std::vector<std::int32_t> steps[2] = {std::vector<std::int32_t>(found + 8), std::vector<std::int32_t>(found + 8)};
      std::vector<float> slopes[2] = {std::vector<float>(found + 8), std::vector<float>(found + 8)};
      level().locateCrossings(w.data(), at.data(), found, smooth, fraction[0].data(), steps[0].data(),
                              slopes[0].data());
      scalar().locateCrossings(w.data(), at.data(), found, smooth, fraction[1].data(), steps[1].data(),
                               slopes[1].data());
      EXPECT_TRUE(sameBits(fraction[0].data(), fraction[1].data(), found)) << "fractions";
      EXPECT_TRUE(sameBits(steps[0].data(), steps[1].data(), found)) << "table steps";
      // Slopes are compared for the smooth placement alone; in raw mode the arrays are handed
      // over, but their contents are not held to anything.
      if (smooth) {
        EXPECT_TRUE(sameBits(slopes[0].data(), slopes[1].data(), found)) << "slopes";
      }
      // Far into a stream, at a rate whose ticks per sample are not whole,
      // and at its start, where the filters' delay puts times before 0.
      for (double base : {-7.0, 123456789.0}) {
        std::vector<std::int64_t> times[2] = {std::vector<std::int64_t>(found), std::vector<std::int64_t>(found)};
        // Both levels get the scalar fractions, fraction[1], so a difference in locateCrossings
        // cannot carry over and appear as one in placeCrossings. The ticks per sample come to
        // about 108.24, so most products need rounding.
        level().placeCrossings(at.data(), fraction[1].data(), found, base, 1193350.0 / 11025.0, 2345.5,
                               times[0].data());
        scalar().placeCrossings(at.data(), fraction[1].data(), found, base, 1193350.0 / 11025.0, 2345.5,
                                times[1].data());
        EXPECT_EQ(times[0], times[1]) << "from " << base;
      }
    }
  }
}

// Times that fall exactly on a tick and exactly half way: the floor and
// the rounding of every level at their edges.
TEST_P(KernelsTest, PlacesCrossingsOnWholeAndHalfTicks) {
  // The fractions are eighths, and at 96 ticks per sample an eighth is 12 ticks: 3/8 gives exactly
  // 36. All these numbers are exact in binary, so without a delay each time is a whole tick, with
  // no rounding error to blur the edge.
  std::vector<std::uint16_t> changes;
  std::vector<float> fraction;
  for (std::size_t i = 0; i < 301; ++i) {
    changes.push_back(static_cast<std::uint16_t>(4 + 3 * i));
    fraction.push_back(static_cast<float>(i % 8) / 8.0f);
  }
  // A delay of 0 keeps the times on whole ticks, 0.5 and -0.5 put them exactly half way, where the
  // direction of rounding decides the result, and 0.25 puts them clear of both edges.
  for (double delay : {0.0, 0.5, 0.25, -0.5}) {
    for (std::size_t n : kLengths) {
      // There are 301 changes, so the lengths 1000 and 4096 both run over all 301, a count that
      // leaves a remainder for groups of four and of eight.
      n = std::min(n, changes.size());
      SCOPED_TRACE(std::to_string(n) + ", delay " + std::to_string(delay));
      std::vector<std::int64_t> a(n);
      std::vector<std::int64_t> b(n);
      level().placeCrossings(changes.data(), fraction.data(), n, 1000.0, 96.0, delay, a.data());
      scalar().placeCrossings(changes.data(), fraction.data(), n, 1000.0, 96.0, delay, b.data());
      EXPECT_EQ(a, b);
    }
  }
}

TEST_P(KernelsTest, IntervalsOfATurn) {
  std::mt19937 random(9);
  std::uniform_int_distribution<std::int64_t> gap(0, 40000);  // some beyond 32767
  std::vector<std::int64_t> times(4096);
  // Starts at 2^33, so the times do not fit in 32 bits. Each is the running sum of the gaps, so
  // they never go down, and a gap of 0 gives two equal times and an interval of 0.
  std::int64_t t = std::int64_t{1} << 33;
  for (std::int64_t& x : times) x = t += gap(random);
  for (std::size_t n : kLengths) {
    SCOPED_TRACE(n);
    std::vector<std::uint16_t> a(n);
    std::vector<std::uint16_t> b(n);
    // The third argument is the crossing before the first one: 5 ticks earlier, so the first
    // interval is 5. Reading times[0] is fine for n of 0 too, since the array always holds 4096
    // times.
    level().turnIntervals(times.data(), n, times[0] - 5, a.data());
    scalar().turnIntervals(times.data(), n, times[0] - 5, b.data());
    EXPECT_EQ(a, b);
  }
}

// The tone offset's windows: intervals on, inside and beside every bound
// and median, for every length around the groups of eight.
TEST_P(KernelsTest, CountsTheToneOffsetsWindows) {
  const ToneOffsetWindows kWindows[] = {
      {398, 621, 497, 217, 339, 271},        // mode 3's windows, the medians at the mode's
      {398, 621, 398, 217, 339, 339},        // medians on a window's end
      {1746, 2486, 1989, 1391, 2237, 1492},  // mode 1's, the medians off centre
  };
  std::mt19937 random(13);
  std::uniform_int_distribution<int> pick(0, 2600);
  std::vector<std::uint16_t> intervals(4096);
  // Values from 0 to 2600 reach past the highest number in the windows above, 2486. About one in
  // sixteen is 32767, the largest signed 16-bit value, which lies beyond every window and tries
  // the compares at the end of their range.
  for (std::uint16_t& d : intervals) d = static_cast<std::uint16_t>(random() % 16 == 0 ? 32767 : pick(random));
  for (const ToneOffsetWindows& w : kWindows) {
    for (std::size_t n : kLengths) {
      SCOPED_TRACE(n);
      EXPECT_EQ(level().toneOffsetCounts(w, intervals.data(), n), scalar().toneOffsetCounts(w, intervals.data(), n));
    }
  }
}

TEST_P(KernelsTest, MeasuresTheTones) {
  struct Case {
    std::string_view name;
    std::int64_t first;  // ticks of the first crossing
    std::int64_t jump;   // a gap this long halfway, 0 for none
  };
  // The long gaps catch a kernel that takes differences in 32 bits. 2^31 does not fit a signed
  // 32-bit number, and 2^32 + 271 cut to its low 32 bits is 271, which would pass for an ordinary
  // half period of the high tone.
  const Case kCases[] = {
      {"near the last crossing", 300, 0},
      {"long after the last crossing", std::int64_t{1} << 40, 0},
      {"before time 0", -5000, 0},
      {"a gap of 2^31 ticks inside", 300, std::int64_t{1} << 31},
      {"a gap of 2^32 + a half period inside", 300, (std::int64_t{1} << 32) + 271},
  };
  // Most crossings near one of the mode 3 half periods (497 and 271
  // ticks), some anywhere in between, as on noisy audio.
  std::mt19937 random(11);
  std::uniform_int_distribution<int> pick(0, 2);
  std::normal_distribution<double> jitter(0.0, 40.0);
  std::uniform_real_distribution<float> slope(-0.02f, 0.02f);
  for (const Case& c : kCases) {
    for (std::size_t n : kLengths) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(n));
      std::vector<std::int64_t> ticks;
      std::vector<float> slopes;
      std::int64_t at = c.first;
      for (std::size_t i = 0; i < n; ++i) {
        // A third of the steps are 497. The second draw happens only when the first is not 0, so
        // two ninths are 271, and the rest run from 20 to 560 with i: i of 5 gives 470, which is
        // near the low tone without being it.
        const double half = pick(random) == 0   ? 497.0
                            : pick(random) == 0 ? 271.0
                                                : 20.0 + 90.0 * static_cast<double>(i % 7);
        // The jump comes before the middle crossing is stored, so it lies between two crossings
        // from n of 2 on. With n of 1 the middle is the first crossing, and the jump moves that
        // one away from time 0.
        if (i == n / 2 && c.jump != 0) at += c.jump;
        ticks.push_back(at);
        // Every fiftieth slope is -0, whose sign bit is set although it is not below 0: a kernel
        // that goes by the sign bit and one that compares with 0 treat it differently.
        slopes.push_back(i % 50 == 7 ? -0.0f : slope(random));
        // The jitter can exceed a short step such as 20, so each step is held to at least 1 tick
        // and the times keep rising.
        at += static_cast<std::int64_t>(std::max(1.0, half + jitter(random)));
      }
      ToneMeasureState a;
      a.halfLow = 497.2f;
      a.halfHigh = 271.2f;
      // b is copied after the half periods are set, so both levels start from the same bytes and
      // any difference at the end comes from toneMeasure.
      ToneMeasureState b = a;
      level().toneMeasure(a, ticks.data(), slopes.data(), n);
      scalar().toneMeasure(b, ticks.data(), slopes.data(), n);
      // Plain fields without padding.
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << a.low << " " << b.low << ", " << a.high << " " << b.high;
    }
  }
}

TEST_P(KernelsTest, LaneFilters) {
  // Eight lanes lie interleaved, the sample of lane l in frame t at t * 8 + l. The half-band
  // stages take two input frames per output, hence 2 * 4096 frames, and 64 more for the filter's
  // reach.
  const std::vector<float> x = noise((2 * 4096 + 64) * 8, 12);
  const std::vector<float> halfTaps = noise(27, 13, 0.5f);
  for (std::size_t outputs : kLengths) {
    SCOPED_TRACE(outputs);
    std::vector<float> out[2] = {std::vector<float>(outputs * 8), std::vector<float>(outputs * 8)};
    level().laneHalfBandEarly(x.data(), halfTaps.data(), outputs, out[0].data());
    scalar().laneHalfBandEarly(x.data(), halfTaps.data(), outputs, out[1].data());
    EXPECT_TRUE(sameBits(out[0].data(), out[1].data(), outputs * 8)) << "early";
    level().laneHalfBandLast(x.data(), halfTaps.data(), outputs, out[0].data());
    scalar().laneHalfBandLast(x.data(), halfTaps.data(), outputs, out[1].data());
    EXPECT_TRUE(sameBits(out[0].data(), out[1].data(), outputs * 8)) << "last";
  }
  for (std::size_t tapCount : {1, 3, 27, 37, 41, 83}) {
    // Each lane's own taps, symmetric.
    std::vector<float> taps = noise(tapCount * 8, static_cast<unsigned>(tapCount), 0.4f);
    // Mirrors the taps within each lane, never across lanes. With 3 taps, lane 2 has its first tap
    // at index 2 and its last at 2 * 8 + 2 = 18, so 18 takes the value at 2.
    for (std::size_t k = 0; k < tapCount / 2; ++k) {
      for (std::size_t l = 0; l < 8; ++l) taps[(tapCount - 1 - k) * 8 + l] = taps[k * 8 + l];
    }
    for (std::size_t n : kLengths) {
      SCOPED_TRACE(std::to_string(tapCount) + " taps, " + std::to_string(n));
      std::vector<float> out[2] = {std::vector<float>(n * 8), std::vector<float>(n * 8)};
      level().laneFir(x.data(), taps.data(), tapCount, n, out[0].data());
      scalar().laneFir(x.data(), taps.data(), tapCount, n, out[1].data());
      EXPECT_TRUE(sameBits(out[0].data(), out[1].data(), n * 8));
    }
  }
}

TEST_P(KernelsTest, LaneLevels) {
  // Four frames of eight lanes per group, for up to 64 groups. The special values sit in different
  // lanes: NaN in frame 0 lane 3, -0 in frame 1 lane 5, 1e30 in frame 9 lane 2, -3 in frame 12
  // lane 4. The last two are reached only from 5 groups on. The square of 1e30 is beyond a float's
  // range, and -3 is larger in size than any of the noise.
  std::vector<float> frames = noise(4 * 64 * 8, 14);
  frames[3] = std::numeric_limits<float>::quiet_NaN();
  frames[8 + 5] = -0.0f;
  frames[100] = -3.0f;
  frames[9 * 8 + 2] = 1.0e30f;
  for (std::size_t fours : {0, 1, 2, 5, 64}) {
    SCOPED_TRACE(fours);
    std::vector<float> peak[2] = {std::vector<float>(8, 0.0f), std::vector<float>(8, 0.0f)};
    // Both copies start from the same values, not all zero, and so do the peaks with 0.25 in lane
    // 1. A level that ignores what it is handed, instead of carrying it on, then differs from one
    // that does.
    std::vector<float> squares[2] = {noise(32, 15, 2.0f), noise(32, 15, 2.0f)};
    peak[0][1] = peak[1][1] = 0.25f;
    level().laneLevelFours(frames.data(), fours, peak[0].data(), squares[0].data());
    scalar().laneLevelFours(frames.data(), fours, peak[1].data(), squares[1].data());
    EXPECT_TRUE(sameBits(peak[0].data(), peak[1].data(), 8)) << "peaks";
    EXPECT_TRUE(sameBits(squares[0].data(), squares[1].data(), 32)) << "squares";
  }
}

TEST_P(KernelsTest, TransposesAndGathersLanes) {
  std::vector<float> frames = noise((4096 + 8) * 8, 16);
  // Frame 3 of lane 2, reached from 4 frames and 3 lanes on. Adding 0 to -0 gives +0, so with
  // addZero the sign goes and without it stays; the comparison by bits sees which happened.
  frames[3 * 8 + 2] = -0.0f;
  for (std::size_t n : kLengths) {
    for (std::size_t lanes : {1, 3, 4, 5, 8}) {
      for (bool addZero : {false, true}) {
        SCOPED_TRACE(std::to_string(n) + " frames, " + std::to_string(lanes) + " lanes" + (addZero ? ", + 0" : ""));
        std::vector<std::vector<float>> out[2];
        std::vector<float*> streams[2];
        for (int k = 0; k < 2; ++k) {
          // Rounds the room up to whole groups of eight: 9 frames get 16 floats. All eight streams
          // have storage even when fewer lanes are asked for, and only the first n values of the
          // lanes asked for are compared.
          out[k].assign(8, std::vector<float>((n + 7) / 8 * 8));
          for (auto& o : out[k]) streams[k].push_back(o.data());
        }
        level().transposeLanes(frames.data(), n, lanes, streams[0].data(), addZero);
        scalar().transposeLanes(frames.data(), n, lanes, streams[1].data(), addZero);
        for (std::size_t l = 0; l < lanes; ++l) EXPECT_TRUE(sameBits(out[0][l].data(), out[1][l].data(), n)) << l;
      }
    }
    // Two and three groups of eight from frames of 21 samples.
    const std::size_t stride = 21;
    const std::vector<float> input = noise(stride * n + 8, 18);
    std::vector<std::int16_t> pcm(input.size());
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(input[i] * 32767.0f);
    // The first column of each group of eight within a frame: one group takes 0 to 7, three take
    // 13 to 20 and 5 to 12 as well. The columns are out of order and overlap at 5 to 7, and 13 to
    // 20 ends exactly at the frame's 21 samples.
    const std::size_t columns[] = {0, 13, 5};
    for (std::size_t groups : {1, 3}) {
      SCOPED_TRACE(std::to_string(n) + " frames, " + std::to_string(groups) + " groups");
      std::vector<std::vector<float>> out[2];
      std::vector<float*> streams[2];
      for (int k = 0; k < 2; ++k) {
        out[k].assign(groups, std::vector<float>(n * 8));
        for (auto& o : out[k]) streams[k].push_back(o.data());
      }
      level().gatherLanes(input.data(), n, stride, streams[0].data(), columns, groups);
      scalar().gatherLanes(input.data(), n, stride, streams[1].data(), columns, groups);
      for (std::size_t g = 0; g < groups; ++g) EXPECT_TRUE(sameBits(out[0][g].data(), out[1][g].data(), n * 8));
      level().gatherLanesPcm16(pcm.data(), n, stride, streams[0].data(), columns, groups);
      scalar().gatherLanesPcm16(pcm.data(), n, stride, streams[1].data(), columns, groups);
      for (std::size_t g = 0; g < groups; ++g)
        EXPECT_TRUE(sameBits(out[0][g].data(), out[1][g].data(), n * 8)) << "16-bit";
    }
  }
}

TEST_P(KernelsTest, Pcm16ToFloats) {
  // One byte more than 4096 samples need, because the conversion starts at the second byte. Random
  // bytes give values over the whole 16-bit range.
  std::vector<std::uint8_t> bytes(2 * 4096 + 1);
  std::mt19937 random(17);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
  bytes[1] = 0x00;
  bytes[2] = 0x80;  // -32768 at an odd address
  for (std::size_t n : kLengths) {
    SCOPED_TRACE(n);
    std::vector<float> out[2] = {std::vector<float>(n), std::vector<float>(n)};
    // From an odd address: the bytes need not be aligned.
    level().pcm16ToFloat(bytes.data() + 1, n, out[0].data());
    scalar().pcm16ToFloat(bytes.data() + 1, n, out[1].data());
    EXPECT_TRUE(sameBits(out[0].data(), out[1].data(), n));
  }
}

// The comparator's chains whole: three fixed tilts share the filters'
// outputs (the mix of a turn), a following chain mixes its own taps and
// measures the tones, a bare one takes the raw signal; the same intervals
// at every level.
struct Recorder {
  // Appends each batch, so the result does not depend on how the comparator groups its intervals,
  // and two runs can be compared as whole lists.
  std::vector<std::int64_t> ends;
  std::vector<Tick> intervals;
  void feedIntervals(const std::int64_t* e, const Tick* i, std::size_t n) {
    ends.insert(ends.end(), e, e + n);
    intervals.insert(intervals.end(), i, i + n);
  }
};

TEST_P(KernelsTest, ComparatorChainsGiveTheScalarIntervals) {
  AudioSignalOptions options;
  options.sampleRate = 22050;
  options.amplitude = 0.3;
  options.noise = true;
  options.snrDb = 12.0;
  options.tiltDbPerOctave = -6.0;
  options.seed = 5;
  const std::vector<float> audio = randomFrameAudio(3, 2, 21, options);
  const ToneBand band = *toneBandForMode(3);
  struct Run {
    // Chains 0 to 2 record the fixed tilts, 3 the following comparator and 4 the bare one. The
    // comparators hold pointers or references to these elements, so the vector must not be resized
    // while they run.
    std::vector<Recorder> chains = std::vector<Recorder>(5);
  };
  const auto run = [&](const Kernels& table) {
    // In force from before the comparators are set up until the run returns, so their set-up,
    // feeding and finish all use the same table.
    const ScopedKernels use(table);
    Run r;
    SoftwareComparator<Recorder, 3> fixed;
    const double tilts[] = {0.0, 0.8, -0.5};
    Recorder* sinks[] = {&r.chains[0], &r.chains[1], &r.chains[2]};
    EXPECT_TRUE(fixed.init(band, options.sampleRate, true, tilts, sinks));
    SoftwareComparator<Recorder> following(r.chains[3]);
    EXPECT_TRUE(following.init(band, options.sampleRate, true, kFollowTones));
    SoftwareComparator<Recorder> bare(r.chains[4]);
    EXPECT_TRUE(bare.init(band, options.sampleRate, false));
    // Blocks of uneven sizes.
    for (std::size_t at = 0, b = 0; at < audio.size(); ++b) {
      const std::size_t n = std::min<std::size_t>(audio.size() - at, b % 2 == 0 ? 4096 : 777);
      fixed.feedSamples(audio.data() + at, n);
      following.feedSamples(audio.data() + at, n);
      bare.feedSamples(audio.data() + at, n);
      at += n;
    }
    // Called after the last block and before the records are returned, so that what a chain
    // delivers at the end of its input is compared too.
    fixed.finish();
    following.finish();
    bare.finish();
    return r;
  };
  const Run a = run(level());
  const Run b = run(scalar());
  for (std::size_t c = 0; c < a.chains.size(); ++c) {
    SCOPED_TRACE(c);
    // Two empty records would be equal, so the scalar run must first show that each chain found
    // plenty of intervals.
    EXPECT_GT(b.chains[c].ends.size(), 1000u);
    EXPECT_EQ(a.chains[c].ends, b.chains[c].ends);
    EXPECT_EQ(a.chains[c].intervals, b.chains[c].intervals);
  }
}

// The scalar level is not among the parameters, being the reference. The lambda puts the level's
// name into the test's name in place of an index.
INSTANTIATE_TEST_SUITE_P(Levels, KernelsTest, ::testing::Values(KernelLevel::sse, KernelLevel::avx2),
                         [](const ::testing::TestParamInfo<KernelLevel>& param) {
                           return std::string(kernelLevelName(param.param));
                         });

// QUORVEL_KERNELS as the programs read it: a level this processor has, or a
// one-line reason.
TEST(KernelLevels, TheSettingNamesALevelOrSaysWhyNot) {
  std::string error;
  // No setting and an empty one both give the last available level, so the order of that list
  // decides the default.
  EXPECT_EQ(kernelsFromSetting(nullptr, error), kernelsAt(availableKernelLevels().back()));
  EXPECT_EQ(kernelsFromSetting("", error), kernelsAt(availableKernelLevels().back()));
  EXPECT_EQ(kernelsFromSetting("scalar", error)->level, KernelLevel::scalar);
  EXPECT_EQ(kernelsFromSetting("sse", error)->level, KernelLevel::sse);
  EXPECT_TRUE(error.empty());
  // Names must match exactly: capitals and a trailing space are refused. The message repeats the
  // setting as given, which is why a space stands before its colon. `error` was still empty up to
  // here and is cleared below, so each message comes from its own call.
  EXPECT_EQ(kernelsFromSetting("AVX2 ", error), nullptr);
  EXPECT_EQ(error, "QUORVEL_KERNELS=AVX2 : not a kernel level (scalar, sse or avx2)");
  error.clear();
  const Kernels* avx2 = kernelsFromSetting("avx2", error);
  if (avx2 != nullptr) {
    EXPECT_EQ(avx2->level, KernelLevel::avx2);
  } else {
    // rfind with position 0 finds the text only at the very start, so this checks how the message
    // begins and leaves its end open.
    EXPECT_EQ(error.rfind("QUORVEL_KERNELS=avx2: this processor lacks it (it has scalar sse", 0), 0u) << error;
  }
  // The suite itself runs what its environment asks for, or nothing.
  const char* setting = std::getenv("QUORVEL_KERNELS");
  const Kernels* asked = kernelsFromSetting(setting, error);
  ASSERT_NE(asked, nullptr) << error;
  EXPECT_EQ(kernels().level, asked->level);
}

// Every entry of every level's table is there.
TEST(KernelLevels, EveryLevelFillsEveryKernel) {
  for (KernelLevel level : availableKernelLevels()) {
    SCOPED_TRACE(kernelLevelName(level));
    const Kernels& table = *kernelsAt(level);
    EXPECT_EQ(table.level, level);
    // Reads the table from halfBandLast to its end as a row of function pointers. This holds as
    // long as halfBandLast is the first kernel and nothing but function pointers follow it: a
    // kernel appended at the end is then covered without a change here, while one placed before
    // halfBandLast would be missed.
    const auto* entries = reinterpret_cast<const unsigned char*>(&table) + offsetof(Kernels, halfBandLast);
    const std::size_t count = (sizeof(Kernels) - offsetof(Kernels, halfBandLast)) / sizeof(void (*)());
    for (std::size_t i = 0; i < count; ++i) {
      void (*entry)();
      // Copied out by bytes, because the entries have different function types and reading them
      // through one pointer type would break the aliasing rules.
      std::memcpy(&entry, entries + i * sizeof entry, sizeof entry);
      EXPECT_NE(entry, nullptr) << "entry " << i;
    }
  }
}

}  // namespace

// The level's name in the tests' names and messages.
void PrintTo(KernelLevel level, std::ostream* out) { *out << kernelLevelName(level); }

}  // namespace quorvel
