// Every vector level of one signal kernel against the scalar one on the
// same input, bit for bit. The first byte picks the kernel, the next two its
// lengths and switches; the rest are its samples, 16-bit values as floats
// scaled to +-8 (finite, as the front end bounds them; -32768 is -0), or
// its bytes as they are for the 16-bit conversion.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "dsp/kernels.h"
#include "fuzz_check.h"

using namespace quorvel;

namespace {

// Compares the first n elements as raw bytes, not with ==, so +0 and -0 count as different and two
// NaNs match only if their bits do.
template <typename T>
void same(const std::vector<T>& a, const std::vector<T>& b, std::size_t n) {
  // Both lengths are checked before memcmp reads them. The n == 0 case skips memcmp, as data() of
  // an empty vector may be null.
  check(n <= a.size() && n <= b.size());
  check(n == 0 || std::memcmp(a.data(), b.data(), n * sizeof(T)) == 0);
}

// What one call in kKernels gets: the two kernel tables to compare and the input both of them
// read. The entry point builds a new one for each level.
struct Input {
  const Kernels& level;
  const Kernels& scalar;
  // The second and third input bytes. Each function below reads them its own way, as a length, a
  // switch bit or an offset.
  std::uint8_t a;
  std::uint8_t b;
  std::vector<float> values;  // at least 64, zeros past those given
  // The count of samples from the input, at most 8192; values is longer by its zero padding.
  // Lengths come from this count.
  std::size_t given;
  // Points into the fuzzer's own buffer, past the three leading bytes. It need not be aligned for
  // 16-bit reads, and size may be odd.
  const std::uint8_t* bytes;
  std::size_t size;
};

// The input's bytes as the 16-bit samples of pcm, as far as both go.
void fillPcm(std::vector<std::int16_t>& pcm, const Input& in) {
  // Only whole samples are copied, in the machine's byte order, and whatever pcm has beyond them
  // keeps its zeros. memcpy is used because the source may be unaligned.
  const std::size_t n = std::min(in.size / 2, pcm.size());
  if (n > 0) std::memcpy(pcm.data(), in.bytes, 2 * n);
}

// Room past the values for the kernels' whole groups.
constexpr std::size_t kRoom = 512;

// The even and odd samples come from the two halves of values, padding included. With 8192 samples
// values has 8704 entries, so odd starts at 4352 and has 256 entries left after 4096 outputs.
void halfBand(const Input& in) {
  const std::size_t outputs = std::min<std::size_t>(in.given / 2, 4096);
  const float* even = in.values.data();
  const float* odd = in.values.data() + in.values.size() / 2;
  const float* taps = in.values.data() + 7;
  std::vector<float> x(outputs + 16), y(outputs + 16), p(outputs + 16), q(outputs + 16);
  in.level.halfBandLast(even, odd, taps, outputs, x.data());
  in.scalar.halfBandLast(even, odd, taps, outputs, y.data());
  same(x, y, outputs);
  in.level.halfBandEarlySplit(even, odd, taps, outputs, x.data(), p.data());
  in.scalar.halfBandEarlySplit(even, odd, taps, outputs, y.data(), q.data());
  // The split form deals its outputs over two arrays, the first taking the extra one: 5 outputs
  // are compared as 3 and 2.
  same(x, y, (outputs + 1) / 2);
  same(p, q, outputs / 2);
}

// Checks both ways of separating interleaved pairs, from floats and from 16-bit samples. An odd
// last sample is left out by the division.
void split(const Input& in) {
  const std::size_t pairs = in.given / 2;
  std::vector<float> e(pairs), o(pairs), f(pairs), g(pairs);
  in.level.splitFloats(in.values.data(), pairs, e.data(), o.data());
  in.scalar.splitFloats(in.values.data(), pairs, f.data(), g.data());
  same(e, f, pairs);
  same(o, g, pairs);
  std::vector<std::int16_t> pcm(2 * pairs);
  fillPcm(pcm, in);
  // The low bit of b chooses between unscaled samples and samples scaled to +-1.
  const float scale = in.b & 1 ? 1.0f : 1.0f / 32768.0f;
  in.level.splitPcm16(pcm.data(), pairs, e.data(), o.data(), scale);
  in.scalar.splitPcm16(pcm.data(), pairs, f.data(), g.data(), scale);
  same(e, f, pairs);
  same(o, g, pairs);
}

void fir(const Input& in) {
  // Odd by construction, 1 to 255. Each output needs tapCount samples, so 300 samples and 21 taps
  // give n = 280.
  const std::size_t tapCount = 2 * (in.a % 128) + 1;
  if (in.given < tapCount) return;
  const std::size_t n = std::min<std::size_t>(in.given - (tapCount - 1), 4096);
  std::vector<float> taps(in.values.end() - static_cast<std::ptrdiff_t>(tapCount), in.values.end());
  std::vector<float> second(taps.rbegin(), taps.rend());
  for (std::size_t k = 0; k < tapCount / 2; ++k) {
    taps[tapCount - 1 - k] = taps[k];
    second[tapCount - 1 - k] = second[k];
  }
  // Without the second filter the kernels get a null output pointer; p and q then keep their zeros
  // and compare equal.
  const bool both = in.b & 1;
  std::vector<float> x(n), y(n), p(n), q(n);
  in.level.symmetricFir(in.values.data(), taps.data(), second.data(), tapCount, n, x.data(), both ? p.data() : nullptr);
  in.scalar.symmetricFir(in.values.data(), taps.data(), second.data(), tapCount, n, y.data(),
                         both ? q.data() : nullptr);
  same(x, y, n);
  same(p, q, n);
}

// The two halves of the samples are the two inputs and the first sample is the scalar argument.
// values[0] exists even with no samples, thanks to the padding.
void mix(const Input& in) {
  const std::size_t n = in.given / 2;
  std::vector<float> x(n), y(n);
  in.level.mixTilt(x.data(), in.values.data(), in.values.data() + n, in.values[0], n);
  in.scalar.mixTilt(y.data(), in.values.data(), in.values.data() + n, in.values[0], n);
  same(x, y, n);
}

// Each output word stands for 64 samples, so a remainder below 64 is not used: 200 samples make 3
// words.
void signs(const Input& in) {
  const std::size_t words = in.given / 64;
  std::vector<std::uint64_t> x(words), y(words);
  in.level.signWords(in.values.data(), words, x.data());
  in.scalar.signWords(in.values.data(), words, y.data());
  same(x, y, words);
}

void crossings(const Input& in) {
  const std::size_t end = std::min<std::size_t>(in.given, 4096);
  std::vector<std::uint16_t> changes;
  // Leaves four samples before each change and at least four from it on inside the range. Zero and
  // -0 both count as not positive, so going from one to the other is no change.
  for (std::size_t j = 4; j + 4 < end; ++j) {
    if ((in.values[j - 1] > 0.0f) != (in.values[j] > 0.0f)) changes.push_back(static_cast<std::uint16_t>(j));
  }
  const std::size_t found = changes.size();
  // Eight spare entries, set to an index that lies within values, let a kernel read a whole group
  // past the last change without following a stray index.
  changes.resize(found + 8, 7);
  const bool smooth = in.b & 1;
  std::vector<float> f0(found + 8), f1(found + 8), s0(found + 8), s1(found + 8);
  std::vector<std::int32_t> t0(found + 8), t1(found + 8);
  in.level.locateCrossings(in.values.data(), changes.data(), found, smooth, f0.data(), t0.data(), s0.data());
  in.scalar.locateCrossings(in.values.data(), changes.data(), found, smooth, f1.data(), t1.data(), s1.data());
  same(f0, f1, found);
  same(t0, t1, found);
  // The third output is compared only when smooth is set.
  if (smooth) same(s0, s1, found);
  // The base runs from -7 up, so negative times are covered too. The ticks per sample run from
  // about 149.2 (b = 0, 8000 Hz) down to about 35.6 (b = 255, 33500 Hz).
  const double base = static_cast<double>(in.a) * 1.0e6 - 7.0;
  const double ticksPerSample = 1193350.0 / (8000.0 + 100.0 * in.b);
  std::vector<std::int64_t> x(found), y(found);
  // Both levels are given f1, the scalar fractions, so that a mismatch here can come only from
  // placeCrossings.
  in.level.placeCrossings(changes.data(), f1.data(), found, base, ticksPerSample, 1234.5, x.data());
  in.scalar.placeCrossings(changes.data(), f1.data(), found, base, ticksPerSample, 1234.5, y.data());
  same(x, y, found);
}

// Times that never fall: the bytes' 16-bit gaps, some of them long.
std::vector<std::int64_t> rising(const Input& in) {
  std::vector<std::int64_t> times;
  // Starts as high as 255 * 2^30, so the times need more than 32 bits.
  std::int64_t t = static_cast<std::int64_t>(in.a) << 30;
  // Stops at in.given times, so the tone kernel finds a value in values for each of them.
  for (std::size_t i = 0; i + 1 < in.size && times.size() < in.given; i += 2) {
    const auto gap = static_cast<std::int64_t>(in.bytes[i] | in.bytes[i + 1] << 8);
    // A gap of 0xffff is stretched to between 2^31 and 2^34 ticks, far more than a 16-bit interval
    // can hold; a gap of 0 repeats the time before.
    t += gap == 0xffff ? std::int64_t{1} << (31 + in.b % 4) : gap;
    times.push_back(t);
  }
  return times;
}

void intervals(const Input& in) {
  const std::vector<std::int64_t> times = rising(in);
  const std::size_t n = times.size();
  std::vector<std::uint16_t> x(n), y(n);
  // Makes the first interval equal to b, 0 to 255. With no times there is no times[0] to read.
  const std::int64_t last = n > 0 ? times[0] - in.b : 0;
  in.level.turnIntervals(times.data(), n, last, x.data());
  in.scalar.turnIntervals(times.data(), n, last, y.data());
  same(x, y, n);
}

void tones(const Input& in) {
  const std::vector<std::int64_t> ticks = rising(in);
  ToneMeasureState x;
  x.halfLow = 497.2f;
  x.halfHigh = 271.2f;
  // Gaps near the half periods as often as not.
  std::vector<std::int64_t> near(ticks.size());
  // Brings the largest ordinary gap, 65534, down to about 1023, so that many gaps fall around the
  // two half periods set above.
  for (std::size_t i = 0; i < ticks.size(); ++i) near[i] = ticks[i] / 64;
  // Copied only after both half periods are set, so the two levels start from the same state.
  ToneMeasureState y = x;
  const std::vector<std::int64_t>& times = in.b & 2 ? near : ticks;
  in.level.toneMeasure(x, times.data(), in.values.data(), times.size());
  in.scalar.toneMeasure(y, times.data(), in.values.data(), times.size());
  check(std::memcmp(&x, &y, sizeof x) == 0);
}

void toneOffsets(const Input& in) {
  // The input's bytes as intervals below 32768, windows from the switches
  // (a median anywhere in its window, or outside it).
  const std::size_t n = in.size / 2;
  std::vector<std::uint16_t> d(n);
  for (std::size_t i = 0; i < n; ++i)
    d[i] = static_cast<std::uint16_t>((in.bytes[2 * i] | in.bytes[2 * i + 1] << 8) & 0x7FFF);
  // With a = 20 and b = 100 the low window is 320 to 520 with 420 inside it, and the high one 200
  // to 350 with 220 inside it. A b above 200 puts the low median past its window.
  const std::uint32_t lowFirst = 300U + in.a;
  const std::uint32_t highFirst = 100U + in.b;
  const ToneOffsetWindows w{lowFirst, lowFirst + 200, lowFirst + in.b, highFirst, highFirst + 150, highFirst + in.a};
  check(in.level.toneOffsetCounts(w, d.data(), n) == in.scalar.toneOffsetCounts(w, d.data(), n));
}

// The samples are read as frames of eight interleaved lanes. The half-band kernels advance two
// frames per output after 28 are held back, so 100 frames give 36 outputs and 28 or fewer give
// none.
void laneFilters(const Input& in) {
  const std::size_t frames = in.given / 8;
  const std::size_t outputs = frames > 28 ? (frames - 28) / 2 : 0;
  std::vector<float> x(outputs * 8), y(outputs * 8);
  in.level.laneHalfBandEarly(in.values.data(), in.values.data() + 3, outputs, x.data());
  in.scalar.laneHalfBandEarly(in.values.data(), in.values.data() + 3, outputs, y.data());
  same(x, y, outputs * 8);
  in.level.laneHalfBandLast(in.values.data(), in.values.data() + 3, outputs, x.data());
  in.scalar.laneHalfBandLast(in.values.data(), in.values.data() + 3, outputs, y.data());
  same(x, y, outputs * 8);
  const std::size_t tapCount = 2 * (in.a % 48) + 1;
  if (frames < tapCount) return;
  const std::size_t n = frames - (tapCount - 1);
  std::vector<float> taps(tapCount * 8);
  // Writes each lane's taps from both ends towards the middle, which makes them symmetric; at k =
  // tapCount / 2 both targets are the same element.
  for (std::size_t k = 0; k <= tapCount / 2; ++k) {
    for (std::size_t l = 0; l < 8; ++l) {
      taps[k * 8 + l] = taps[(tapCount - 1 - k) * 8 + l] = in.values[(k * 8 + l) % in.given];
    }
  }
  std::vector<float> p(n * 8), q(n * 8);
  in.level.laneFir(in.values.data(), taps.data(), tapCount, n, p.data());
  in.scalar.laneFir(in.values.data(), taps.data(), tapCount, n, q.data());
  same(p, q, n * 8);
}

void levels(const Input& in) {
  // One unit is four frames of eight lanes, 32 samples. The peaks and squares start at zero for
  // both levels, so only the kernel's work can differ.
  const std::size_t fours = in.given / 32;
  std::vector<float> peak0(8, 0.0f), peak1(8, 0.0f), squares0(32, 0.0f), squares1(32, 0.0f);
  in.level.laneLevelFours(in.values.data(), fours, peak0.data(), squares0.data());
  in.scalar.laneLevelFours(in.values.data(), fours, peak1.data(), squares1.data());
  same(peak0, peak1, 8);
  same(squares0, squares1, 32);
}

void lanes(const Input& in) {
  const std::size_t n = in.given / 8;
  // Between 1 and 8 lanes are asked for. All eight output pointers are valid anyway, each with
  // eight floats of room, but only the lanes asked for are compared.
  const std::size_t count = 1 + in.a % 8;
  const bool addZero = in.b & 1;
  std::vector<std::vector<float>> x(8, std::vector<float>(n + 8)), y(8, std::vector<float>(n + 8));
  std::vector<float*> xs, ys;
  for (std::size_t l = 0; l < 8; ++l) {
    xs.push_back(x[l].data());
    ys.push_back(y[l].data());
  }
  in.level.transposeLanes(in.values.data(), n, count, xs.data(), addZero);
  in.scalar.transposeLanes(in.values.data(), n, count, ys.data(), addZero);
  for (std::size_t l = 0; l < count; ++l) same(x[l], y[l], n);
  // Groups of eight from frames of stride samples.
  const std::size_t stride = 8 + in.b % 16;
  const std::size_t frames = in.given / stride;
  // The first, the last and some other column where a group of eight still fits in the frame. With
  // stride 10 these are 0, 2 and a % 3.
  const std::size_t columns[] = {0, stride - 8, in.a % (stride - 7)};
  std::vector<std::vector<float>> g(3, std::vector<float>(frames * 8)), h(3, std::vector<float>(frames * 8));
  float* gs[] = {g[0].data(), g[1].data(), g[2].data()};
  float* hs[] = {h[0].data(), h[1].data(), h[2].data()};
  in.level.gatherLanes(in.values.data(), frames, stride, gs, columns, 3);
  in.scalar.gatherLanes(in.values.data(), frames, stride, hs, columns, 3);
  for (std::size_t k = 0; k < 3; ++k) same(g[k], h[k], frames * 8);
  std::vector<std::int16_t> pcm(frames * stride + 8);
  fillPcm(pcm, in);
  in.level.gatherLanesPcm16(pcm.data(), frames, stride, gs, columns, 3);
  in.scalar.gatherLanesPcm16(pcm.data(), frames, stride, hs, columns, 3);
  for (std::size_t k = 0; k < 3; ++k) same(g[k], h[k], frames * 8);
}

// Reads the input bytes directly, with their own alignment and without the limit of 8192 samples.
void pcm16(const Input& in) {
  const std::size_t n = in.size / 2;
  std::vector<float> x(n), y(n);
  in.level.pcm16ToFloat(in.bytes, n, x.data());
  in.scalar.pcm16ToFloat(in.bytes, n, y.data());
  same(x, y, n);
}

// The first input byte modulo the length of this table picks the entry. Adding or moving one
// changes what saved inputs test: byte 13 picks halfBand now and would pick a fourteenth entry.
constexpr void (*kKernels[])(const Input&) = {halfBand, split,       fir,         mix,    signs, crossings, intervals,
                                              tones,    toneOffsets, laneFilters, levels, lanes, pcm16};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t kernel = data[0] % std::size(kKernels);
  const std::uint8_t* bytes = data + 3;
  const std::size_t samples = std::min<std::size_t>((size - 3) / 2, 8192);
  // The padding is added even with no samples, so the fixed offsets into values used above stay
  // inside it.
  std::vector<float> values(std::max<std::size_t>(samples, 64) + kRoom, 0.0f);
  for (std::size_t i = 0; i < samples; ++i) {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
    // Dividing by 4096 is exact in a float: 4096 becomes 1.0 and 32767 just under 8.
    values[i] = v == -32768 ? -0.0f : static_cast<float>(v) / 4096.0f;
  }
  for (KernelLevel level : availableKernelLevels()) {
    // Scalar against itself would prove nothing. Where scalar is the only level, no kernel runs.
    if (level == KernelLevel::scalar) continue;
    const Input in{*kernelsAt(level), *kernelsAt(KernelLevel::scalar), data[1], data[2], values, samples, bytes,
                   size - 3};
    kKernels[kernel](in);
  }
  return 0;
}
