#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/command_line.h"

namespace quorvel {

// The outputs besides the log that both programs can feed: capture files and
// servers. Empty or 0: that output is off.
struct OutputOptions {
  // Capture file.
  std::string pcapPath;  // --pcap FILE

  // Database.
  std::string databasePath;  // --db FILE

  // Network outputs.
  std::uint16_t kissPort = 0;             // KISS over TCP
  std::uint16_t agwPort = 0;              // the AGW TCP interface
  std::string kissPty;                    // where the link to the KISS pseudo-terminal goes
  std::string bindAddress = "127.0.0.1";  // where the servers listen
  int idleSeconds = 60;                   // an AGW client that asks for no frames is let go after this

  // The web page (--http [ADDR:]PORT); an empty httpAddress listens on
  // bindAddress.
  std::uint16_t httpPort = 0;
  std::string httpAddress;
  // A tile URL template with {z}, {x}, {y} (and {s}), or "none".
  std::string mapTiles = kDefaultMapTiles;
  // The receiving station's position (--location LAT,LON).
  bool hasLocation = false;
  double latitude = 0.0;
  double longitude = 0.0;
  // The page's files: where make install and the package put them.
  std::string webRoot = kDefaultWebRoot;

  static constexpr const char* kDefaultMapTiles = "https://{s}.tile.openstreetmap.org/{z}/{x}/{y}.png";
#ifdef QUORVEL_WEB_DIR
  static constexpr const char* kDefaultWebRoot = QUORVEL_WEB_DIR;
#else
  static constexpr const char* kDefaultWebRoot = "/usr/share/quorvel/web";
#endif
  // MQTT (mqtt_output.h).
  std::string mqttUrl;           // --mqtt URL
  std::string mqttCafile;        // --mqtt-cafile FILE
  std::string mqttPasswordFile;  // --mqtt-password-file FILE
  int mqttQos = 0;               // --mqtt-qos 0|1
  std::size_t mqttQueue = 4096;  // --mqtt-queue FRAMES
};

// The origin that a tile URL template loads from ("https://*.tile.example.org"
// for "https://{s}.tile.example.org/{z}/{x}/{y}.png"), for the page's
// Content-Security-Policy; empty when the template is not an http(s) URL
// with {z}, {x} and {y} whose host is letters, digits, dots, dashes and {s}.
std::string tileOrigin(const std::string& urlTemplate);

// Adds the options of the outputs to a program's command line (both take
// the same: the log's own options are the program's).
void addOutputOptions(CLI::App& app, OutputOptions& options);

// What the options say together that each alone cannot (--mqtt-cafile
// needs an mqtts:// URL): empty, or the usage error.
std::string checkOutputOptions(const OutputOptions& options);

}  // namespace quorvel
