#include "output/output_options.h"

#include "platform/tcp_listener.h"

namespace quorvel {

namespace {

constexpr const char* kGroup = "Outputs";

CLI::Validator nonEmpty(const char* what) {
  return CLI::Validator(
      [what](std::string& v) { return v.empty() ? std::string(what) + " is empty" : std::string(); }, "",
      "");
}

void addNetworkOutputOptions(CLI::App& app, OutputOptions& o) {
    app.add_option("--kiss-port", o.kissPort, "KISS over TCP: every good frame to every client\n"
                                            "that connects to PORT (8001 is usual)")
      ->option_text("PORT")->check(CLI::Range(1, 65535))->group(kGroup);
  app.add_option("--agw-port", o.agwPort, "the AGW TCP interface on PORT (8000 is usual):\n"
                                          "raw ('k') and monitor ('m') frames")
      ->option_text("PORT")->check(CLI::Range(1, 65535))->group(kGroup);
  app.add_option("--kiss-pty", o.kissPty, "KISS on a pseudo-terminal, with a symbolic link to it\n"
                                          "at LINK (removed at the end), for clients that want a\n"
                                          "serial TNC; an existing LINK that is not a symbolic\n"
                                          "link is refused")
      ->option_text("LINK")->check(nonEmpty("the link name"))->group(kGroup);
  app.add_option("--bind", o.bindAddress, "the address the servers listen on (default 127.0.0.1,\n"
                                          "this machine only; 0.0.0.0 or :: for every network)")
      ->option_text("ADDR")->check(CLI::Validator([](std::string& v) {
        return isNumericAddress(v) ? std::string() : "not an IPv4 or IPv6 address: " + v;
      }, "", ""))->group(kGroup);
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

  // Database.
  app.add_option("--db", options.databasePath,
                 "also keep every frame printed in the SQLite database\n"
                 "FILE, with a table of the stations heard (created if\n"
                 "missing, appended to if not; see the README for its\n"
                 "tables)")
      ->option_text("FILE")
      ->check(nonEmpty("the database name"))
      ->group(kGroup);

  addNetworkOutputOptions(app, options);
}

}  // namespace quorvel
