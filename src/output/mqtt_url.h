#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

// Where an MQTT output publishes: mqtt://[USER@]HOST[:PORT]/PREFIX, or
// mqtts:// for TLS. HOST is a name, an IPv4 address or an IPv6 address in
// brackets; PREFIX is one or more topic levels that every topic of the
// receiver starts with. The password is never part of it (a command line is
// visible to every user of the machine).
struct MqttUrl {
  bool tls = false;
  std::string user;  // empty: no user name sent
  std::string host;  // without the brackets of an IPv6 address
  std::uint16_t port = 0;
  std::string prefix;  // without a slash at either end

  // "HOST:PORT" as users write it, "[::1]:1883" for IPv6.
  std::string endpoint() const;
};

// False with error set to what is wrong (for a usage line).
bool parseMqttUrl(std::string_view text, MqttUrl& url, std::string& error);

}  // namespace quorvel
