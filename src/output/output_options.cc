#include "output/output_options.h"

#include "output/mqtt_url.h"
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
      ->option_text("PORT")->check(inRange(1, 65535))->group(kGroup);
  app.add_option("--agw-port", o.agwPort, "the AGW TCP interface on PORT (8000 is usual):\n"
                                          "raw ('k') and monitor ('m') frames")
      ->option_text("PORT")->check(inRange(1, 65535))->group(kGroup);
  app.add_option("--kiss-pty", o.kissPty, "KISS on a pseudo-terminal, with a symbolic link to it\n"
                                          "at LINK (removed at the end), for clients that want a\n"
                                          "serial TNC; an existing LINK that is not a symbolic\n"
                                          "link is refused")
      ->option_text("LINK")->check(nonEmpty("the link name"))->group(kGroup);
  app.add_option("--idle-timeout", o.idleSeconds, "an AGW client that asks for no frames and sends\n"
                                                 "nothing for SECONDS is let go, so that idle\n"
                                                 "connections cannot hold every slot (default 60)")
      ->option_text("SECONDS")->check(inRange(1, 86400))->group(kGroup);
  app.add_option("--bind", o.bindAddress, "the address the servers listen on (default 127.0.0.1,\n"
                                          "this machine only; 0.0.0.0 or :: for every network)")
      ->option_text("ADDR")->check(CLI::Validator([](std::string& v) {
        return isNumericAddress(v) ? std::string() : "not an IPv4 or IPv6 address: " + v;
      }, "", ""))->group(kGroup);
}

void addMqttOptions(CLI::App& app, OutputOptions& o) {
  auto* url = app.add_option("--mqtt", o.mqttUrl, "publish every frame printed, as its JSON line, to\n"
                                               "PREFIX/frames on an MQTT broker (and to\n"
                                               "PREFIX/frames/CHANNEL with several channels), the\n"
                                               "audio level every 5 s to PREFIX/levels and online or\n"
                                               "offline, retained, to PREFIX/status; mqtts:// for TLS\n"
                                               "(port 1883, 8883 for mqtts); a broker that is away is\n"
                                               "waited for, frames queued meanwhile")
      ->option_text("mqtt[s]://[USER@]HOST[:PORT]/PREFIX")
      ->check(CLI::Validator([](std::string& v) {
        MqttUrl parsed;
        std::string error;
        return parseMqttUrl(v, parsed, error) ? std::string() : error;
      }, "", ""))->group(kGroup);
  app.add_option("--mqtt-cafile", o.mqttCafile, "the certificate authorities (PEM) that an mqtts://\n"
                                                "broker's certificate is checked against (default:\n"
                                                "the system's)")
      ->option_text("FILE")->check(nonEmpty("the CA file name"))->needs(url)->group(kGroup);
  app.add_option("--mqtt-password-file", o.mqttPasswordFile, "the MQTT password: the first line of FILE (else\n"
                                                             "QUORVEL_MQTT_PASSWORD; never on the command line)")
      ->option_text("FILE")->check(nonEmpty("the password file name"))->needs(url)->group(kGroup);
  app.add_option("--mqtt-qos", o.mqttQos, "0 (default): each frame at most once; 1: at least once,\n"
                                          "each acknowledged by the broker")
      ->option_text("0|1")->check(CLI::Range(0, 1))->needs(url)->group(kGroup);
  app.add_option("--mqtt-queue", o.mqttQueue, "frames kept while the broker is away or slow (default\n"
                                              "4096); more are dropped and counted")
      ->option_text("FRAMES")->check(CLI::Range(1, 65536))->needs(url)->group(kGroup);
}

}  // namespace

std::string checkOutputOptions(const OutputOptions& options) {
  if (!options.mqttCafile.empty() && !options.mqttUrl.starts_with("mqtts://")) {
    return "--mqtt-cafile needs an mqtts:// URL";
  }
  return {};
}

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
  addMqttOptions(app, options);
  // Two servers of this run cannot share a port: said before anything opens.
  app.final_callback([&options] {
    if (options.kissPort != 0 && options.kissPort == options.agwPort) {
      throw CLI::ValidationError("--agw-port", std::to_string(options.agwPort) + " is the KISS server's port");
    }
  });
}

}  // namespace quorvel
