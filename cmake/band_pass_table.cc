// Writes the front end's band-pass designs for the usual input rates as a
// C++ source (dsp/band_pass_designs.h, builtBandPassDesigns), each number as
// a hexadecimal literal, so the built table holds exactly the floats that
// designing at start-up makes. Run by the build.
// Usage: band_pass_table OUTPUT.cc
#include <cstdio>
#include <vector>

#include "dsp/band_pass_designs.h"
#include "dsp/front_end_plan.h"

namespace quorvel {

// This program designs every pair itself.
std::span<const BandPassDesign> builtBandPassDesigns() { return {}; }

}  // namespace quorvel

int main(int argc, char** argv) {
  using namespace quorvel;
  if (argc != 2) {
    std::fprintf(stderr, "usage: band_pass_table OUTPUT.cc\n");
    return 2;
  }
  // The rates sound cards, recorders and SDR programs deliver.
  constexpr double kRates[] = {8000,  11025, 12000, 16000, 22050,  24000, 32000,
                               44100, 48000, 88200, 96000, 176400, 192000};
  std::vector<FrontEndPlan> plans;
  std::vector<ToneBand> bands;
  for (int mode = 1; mode <= 3; ++mode) {
    const ToneBand band = *toneBandForMode(mode);
    for (double rate : kRates) {
      FrontEndPlan plan;
      if (!planFrontEnd(band, rate, true, plan)) continue;
      bool seen = false;
      for (std::size_t i = 0; i < plans.size(); ++i) {
        seen = seen || (plans[i].workRate == plan.workRate && bands[i].lowHz == band.lowHz &&
                        bands[i].highHz == band.highHz && bands[i].baud == band.baud &&
                        bands[i].passMarginBauds == band.passMarginBauds && bands[i].edgeBauds == band.edgeBauds);
      }
      if (seen) continue;
      plans.push_back(plan);
      bands.push_back(band);
    }
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "// Made by the build (cmake/band_pass_table.cc): do not edit.\n");
  std::fprintf(out, "#include \"dsp/band_pass_designs.h\"\n\nnamespace quorvel {\n\nnamespace {\n\n");
  for (std::size_t i = 0; i < plans.size(); ++i) {
    for (const char* set : {"flat", "slope"}) {
      const auto& taps = set[0] == 'f' ? plans[i].flatTaps : plans[i].slopeTaps;
      std::fprintf(out, "constexpr float k%s%zu[] = {", set, i);
      for (std::size_t t = 0; t < plans[i].tapCount; ++t) {
        std::fprintf(out, "%s%af", t % 4 == 0 ? "\n    " : " ", static_cast<double>(taps[t]));
        if (t + 1 < plans[i].tapCount) std::fputc(',', out);
      }
      std::fprintf(out, "};\n");
    }
  }
  std::fprintf(out, "\nconstexpr BandPassDesign kDesigns[] = {\n");
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const ToneBand& b = bands[i];
    std::fprintf(out, "    {{%a, %a, %a, %a, %a}, %a, %zu, kflat%zu, kslope%zu},\n", b.lowHz, b.highHz, b.baud,
                 b.passMarginBauds, b.edgeBauds, plans[i].workRate, plans[i].tapCount, i, i);
  }
  std::fprintf(out, "};\n\n}  // namespace\n\n");
  std::fprintf(out, "std::span<const BandPassDesign> builtBandPassDesigns() { return kDesigns; }\n\n");
  std::fprintf(out, "}  // namespace quorvel\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
