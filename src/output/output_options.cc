/*
 * Declares the command line options for a run's outputs with CLI11 and checks their values before
 * anything is opened. addOutputOptions() is the entry: it registers the options in groups, all
 * writing into one OutputOptions, which must outlive the parse because the bindings and callbacks
 * hold references to it. Validators judge one value at a time and return an empty string for a
 * good one or the message to show; rules between options are left to needs(), to the final
 * callback and to checkOutputOptions(). tileOrigin() serves as the check of the map tile URL and
 * yields the origin its tiles come from.
 */
#include "output/output_options.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "output/mqtt_url.h"
#include "platform/tcp_listener.h"
#include "platform/udp_receiver.h"

namespace quorvel {

namespace {

constexpr const char* kGroup = "Outputs";

// The lambda keeps the pointer, not a copy of the text, so what must live as long as the option
// does; string literals do.
CLI::Validator nonEmpty(const char* what) {
  return CLI::Validator([what](std::string& v) { return v.empty() ? std::string(what) + " is empty" : std::string(); },
                        "", "");
}

void addNetworkOutputOptions(CLI::App& app, OutputOptions& o) {
  // The range leaves out 0 because NetworkOutputs::open() reads port 0 as a server that is not
  // wanted.
  app.add_option("--kiss-port", o.kissPort,
                 "KISS over TCP: every good frame to every client\n"
                 "that connects to PORT (8001 is usual)")
      ->option_text("PORT")
      ->check(inRange(1, 65535))
      ->group(kGroup);
  app.add_option("--agw-port", o.agwPort,
                 "the AGW TCP interface on PORT (8000 is usual):\n"
                 "raw ('k') and monitor ('m') frames")
      ->option_text("PORT")
      ->check(inRange(1, 65535))
      ->group(kGroup);
  app.add_option("--kiss-pty", o.kissPty,
                 "KISS on a pseudo-terminal, with a symbolic link to it\n"
                 "at LINK (removed at the end), for clients that want a\n"
                 "serial TNC; an existing LINK that is not a symbolic\n"
                 "link is refused")
      ->option_text("LINK")
      ->check(nonEmpty("the link name"))
      ->group(kGroup);
  app.add_option("--idle-timeout", o.idleSeconds,
                 "an AGW client that asks for no frames and sends\n"
                 "nothing for SECONDS is let go, so that idle\n"
                 "connections cannot hold every slot (default 60)")
      ->option_text("SECONDS")
      ->check(inRange(1, 86400))
      ->group(kGroup);
  // Only numeric addresses pass, so a host name is refused here and no lookup is needed. --http
  // falls back on this address when it names none of its own.
  app.add_option("--bind", o.bindAddress,
                 "the address the servers listen on (default 127.0.0.1,\n"
                 "this machine only; 0.0.0.0 or :: for every network)")
      ->option_text("ADDR")
      ->check(CLI::Validator(
          [](std::string& v) { return isNumericAddress(v) ? std::string() : "not an IPv4 or IPv6 address: " + v; }, "",
          ""))
      ->group(kGroup);
}

// Succeeds only if the whole text is one finite number within plus or minus limit: 52.5N fails
// because strtod() stops at the N, and nan, inf or 1e999 fail on isfinite(). out is written even
// when the result is false, so callers must test the result or have checked the text before.
bool parseDegrees(const std::string& text, double limit, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(out) && std::fabs(out) <= limit;
}

void addWebOptions(CLI::App& app, OutputOptions& o) {
  // CLI11 runs the check below before this function, which is why the result of parseEndpoint() is
  // not tested here and std::stoi() can count on a number.
  app.add_option_function<std::string>(
         "--http",
         [&o](const std::string& v) {
           std::string address, port, error;
           UdpReceiver::parseEndpoint(v, address, port, error);
           o.httpAddress = v.find(':') == std::string::npos ? std::string() : address;
           o.httpPort = static_cast<std::uint16_t>(std::stoi(port));
         },
         "a live web page on PORT (on ADDR, else on the --bind\n"
         "address): frames, stations, map, levels, and\n"
         "Prometheus metrics at /metrics; read-only")
      ->option_text("[ADDR:]PORT")
      ->check(CLI::Validator(
          [](std::string& v) {
            std::string address, port, error;
            if (!UdpReceiver::parseEndpoint(v, address, port, error)) return error;
            // atoi() gives 0 for text that is no number, so the lower bound refuses that as well
            // as a real 0.
            const int number = std::atoi(port.c_str());
            return number >= 1 && number <= 65535 ? std::string() : "not a port from 1 to 65535: " + port;
          },
          "", ""))
      ->group(kGroup);
  app.add_option("--map-tiles", o.mapTiles,
                 "the web page's map tiles: a URL with {z}, {x}, {y}\n"
                 "(and {s}); none for a plain grid that needs no\n"
                 "network (default OpenStreetMap's tile server)")
      ->option_text("URL")
      ->check(CLI::Validator(
          [](std::string& v) {
            return v == "none" || !tileOrigin(v).empty() ? std::string() : "not a tile URL with {z}, {x} and {y}: " + v;
          },
          "", ""))
      ->group(kGroup);
  app.add_option_function<std::string>(
         "--location",
         [&o](const std::string& v) {
           const auto comma = v.find(',');
           // Both halves have passed the check below, so they go straight into the options.
           // hasLocation tells a position that was given from the default numbers; 0,0 is a valid
           // place.
           parseDegrees(v.substr(0, comma), 90.0, o.latitude);
           parseDegrees(v.substr(comma + 1), 180.0, o.longitude);
           o.hasLocation = true;
         },
         "this station's position in decimal degrees, north and\n"
         "east positive: the web page shows each station's\n"
         "distance and bearing from it")
      ->option_text("LAT,LON")
      ->check(CLI::Validator(
          [](std::string& v) {
            const auto comma = v.find(',');
            double lat = 0.0, lon = 0.0;
            // The split is at the first comma, so 1,2,3 leaves 2,3 as the longitude and is refused
            // there, and a missing half fails as empty text.
            if (comma == std::string::npos || !parseDegrees(v.substr(0, comma), 90.0, lat) ||
                !parseDegrees(v.substr(comma + 1), 180.0, lon)) {
              return "not LAT,LON in degrees (-90 to 90, -180 to 180): " + v;
            }
            return std::string();
          },
          "", ""))
      ->group(kGroup);
  app.add_option("--web-root", o.webRoot,
                 "where the web page's files are (default\n"
                 "where they are installed)")
      ->option_text("DIR")
      ->check(nonEmpty("the web page's folder"))
      ->group(kGroup);
}

void addMqttOptions(CLI::App& app, OutputOptions& o) {
  auto* url = app.add_option("--mqtt", o.mqttUrl,
                             "publish every frame printed, as its JSON line, to\n"
                             "PREFIX/frames on an MQTT broker (and to\n"
                             "PREFIX/frames/CHANNEL with several channels), the\n"
                             "audio level every 5 s to PREFIX/levels and online or\n"
                             "offline, retained, to PREFIX/status; mqtts:// for TLS\n"
                             "(port 1883, 8883 for mqtts); a broker that is away is\n"
                             "waited for, frames queued meanwhile")
                  ->option_text("mqtt[s]://[USER@]HOST[:PORT]/PREFIX")
                  ->check(CLI::Validator(
                      [](std::string& v) {
                        // The parse serves only to find errors: parsed is thrown away and mqttUrl
                        // keeps the text as typed.
                        MqttUrl parsed;
                        std::string error;
                        return parseMqttUrl(v, parsed, error) ? std::string() : error;
                      },
                      "", ""))
                  ->group(kGroup);
  // This option and the other --mqtt-... ones need --mqtt itself, so CLI11 refuses them when no
  // broker is named. That the URL is also a TLS one is left to checkOutputOptions().
  app.add_option("--mqtt-cafile", o.mqttCafile,
                 "the certificate authorities (PEM) that an mqtts://\n"
                 "broker's certificate is checked against (default:\n"
                 "the system's)")
      ->option_text("FILE")
      ->check(nonEmpty("the CA file name"))
      ->needs(url)
      ->group(kGroup);
  app.add_option("--mqtt-password-file", o.mqttPasswordFile,
                 "the MQTT password: the first line of FILE (else\n"
                 "QUORVEL_MQTT_PASSWORD; never on the command line)")
      ->option_text("FILE")
      ->check(nonEmpty("the password file name"))
      ->needs(url)
      ->group(kGroup);
  app.add_option("--mqtt-qos", o.mqttQos,
                 "0 (default): each frame at most once; 1: at least once,\n"
                 "each acknowledged by the broker")
      ->option_text("0|1")
      ->check(CLI::Range(0, 1))
      ->needs(url)
      ->group(kGroup);
  app.add_option("--mqtt-queue", o.mqttQueue,
                 "frames kept while the broker is away or slow (default\n"
                 "4096); more are dropped and counted")
      ->option_text("FRAMES")
      ->check(CLI::Range(1, 65536))
      ->needs(url)
      ->group(kGroup);
}

}  // namespace

// Returns scheme and host of a tile URL template, or an empty string if the template is not
// acceptable. With https, the host part {s}.tiles.test:8080 comes back as *.tiles.test:8080 behind
// the scheme, the star standing for any subdomain.
std::string tileOrigin(const std::string& t) {
  std::string scheme;
  if (t.rfind("https://", 0) == 0) {
    scheme = "https://";
  } else if (t.rfind("http://", 0) == 0) {
    scheme = "http://";
  } else {
    return "";
  }
  // All three must be present, or every tile would have the same address in some direction. {s} is
  // optional.
  for (const char* placeholder : {"{z}", "{x}", "{y}"}) {
    if (t.find(placeholder) == std::string::npos) return "";
  }
  const std::size_t hostEnd = t.find('/', scheme.size());
  std::string host =
      t.substr(scheme.size(), hostEnd == std::string::npos ? std::string::npos : hostEnd - scheme.size());
  // Only the first {s} is replaced; a second one in the host leaves a brace, which the loop below
  // refuses.
  if (const auto s = host.find("{s}"); s != std::string::npos) host.replace(s, 3, "*");
  if (host.empty()) return "";
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    // A star passes only as the whole first label: *.tiles.test is fine, while a{s}.test (a star
    // at index 1) and a bare {s} (nothing after the star) are refused. Braces, @ and ? fail too,
    // so a placeholder such as {z} cannot sit in the host.
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
                    (c == '*' && i == 0 && host.size() > 1 && host[1] == '.');
    if (!ok) return "";
  }
  // The rest of the template goes to the page only as text; no character
  // that would end a header or a policy is let through anywhere.
  for (const char c : t) {
    // The cast keeps bytes from 0x80 up from counting as negative, and so as control characters,
    // where char is signed.
    if (static_cast<unsigned char>(c) <= ' ' || c == ';' || c == ',' || c == '"' || c == '\\' || c == 0x7f) return "";
  }
  return scheme + host;
}

// Returns the message for a combination that cannot work, or an empty string. The scheme is
// compared in lower case only, just as parseMqttUrl() does.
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
  addWebOptions(app, options);
  addMqttOptions(app, options);
  // Two servers of this run cannot share a port: said before anything opens.
  app.final_callback([&options] {
    // Both servers listen on the --bind address, so equal ports always clash. The test for 0 keeps
    // two servers that are both off from counting as a clash.
    if (options.kissPort != 0 && options.kissPort == options.agwPort) {
      throw CLI::ValidationError("--agw-port", std::to_string(options.agwPort) + " is the KISS server's port");
    }
    const bool sameAddress = options.httpAddress.empty() || options.httpAddress == options.bindAddress;
    for (const auto& [port, name] : {std::pair{options.kissPort, "KISS"}, std::pair{options.agwPort, "AGW"}}) {
      if (sameAddress && port != 0 && port == options.httpPort) {
        throw CLI::ValidationError("--http", std::to_string(port) + " is the " + name + " server's port");
      }
    }
  });
}

}  // namespace quorvel
