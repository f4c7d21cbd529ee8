// The APRS decoder on a mix of what the air carries (positions plain and
// compressed, Mic-E, a message, weather, telemetry, an object), alone and
// with the JSON text the log and the database write: the cost per frame
// that the JSON log and --db add.

#include <benchmark/benchmark.h>

#include <string_view>

#include "aprs/aprs_decoder.h"
#include "aprs/aprs_json.h"

namespace quorvel {

namespace {

struct Sample {
  std::string_view destination;
  std::string_view info;
};

constexpr Sample kMix[] = {
    {"APRS", "!4903.50N/07201.75W-Test 001234"},
    {"APRS", "@092345z4903.50N/07201.75W>088/036/A=001234 moving"},
    {"APRS", "=/5L!!<*e7>7P[comment"},
    {"T2SP0W", "`c51qb?>/]\"3x}="},
    {"APRS", ":WU2Z     :Testing{003"},
    {"APRS", "_10090556c220s004g005t077r000p000P000h50b09900wRSW"},
    {"APRS", "T#005,199,000,255,073,123,01101001"},
    {"APRS", ";LEADER   *092345z4903.50N/07201.75W>088/036"},
};

void decodeAprsMix(benchmark::State& state) {
  for (auto _ : state) {
    for (const Sample& s : kMix) benchmark::DoNotOptimize(decodeAprs(s.info, s.destination));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(kMix)));
}
BENCHMARK(decodeAprsMix);

void decodeAprsToJsonText(benchmark::State& state) {
  for (auto _ : state) {
    for (const Sample& s : kMix) benchmark::DoNotOptimize(aprsJson(decodeAprs(s.info, s.destination)).dump());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(kMix)));
}
BENCHMARK(decodeAprsToJsonText);

}  // namespace

}  // namespace quorvel
