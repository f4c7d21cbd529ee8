#include "output/output_options.h"

namespace {

constexpr const char* kGroup = "Outputs";

CLI::Validator nonEmpty(const char* what) {
  return CLI::Validator(
      [what](std::string& v) { return v.empty() ? std::string(what) + " is empty" : std::string(); }, "",
      "");
}

}  // namespace

void addOutputOptions(CLI::App& app, OutputOptions& options) {
  // Capture file.
  app.add_option("--pcap", options.pcapPath,
                 "also write every frame printed to FILE, a capture file\n"
                 "for Wireshark or tshark (link type AX.25, the frame\n"
                 "without its FCS); an existing file is replaced")
      ->option_text("FILE")
      ->check(nonEmpty("the capture file name"))
      ->group(kGroup);
}
