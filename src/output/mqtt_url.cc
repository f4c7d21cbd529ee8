/*
 * Splits an MQTT broker URL into TLS flag, user, host, port and topic prefix, and writes host and
 * port back as text. parseMqttUrl() takes off the scheme, then cuts at the first slash: the prefix
 * is checked first, and the part before the slash then loses its user name and its port. The first
 * broken rule ends the parse through fail(), with the reason in error and url perhaps half filled,
 * so url counts only after a true result.
 */
#include "output/mqtt_url.h"

#include <charconv>

namespace quorvel {

namespace {

constexpr std::uint16_t kPlainPort = 1883;
constexpr std::uint16_t kTlsPort = 8883;

bool fail(std::string& error, std::string text) {
  error = std::move(text);
  return false;
}

}  // namespace

std::string MqttUrl::endpoint() const {
  // A parsed host holds a colon only if it came in brackets, since a bare one is cut at its first
  // colon. The brackets go back on so that the port stays apart.
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool parseMqttUrl(std::string_view text, MqttUrl& url, std::string& error) {
  url = MqttUrl();
  std::string_view rest = text;
  if (rest.starts_with("mqtt://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("mqtts://")) {
    url.tls = true;
    rest.remove_prefix(8);
  } else {
    return fail(error, "not an MQTT URL (mqtt://[USER@]HOST[:PORT]/PREFIX or mqtts://...): " + std::string(text));
  }
  // With the scheme gone, bob@[::1]:8884/a/b/ gives the authority bob@[::1]:8884 and, after
  // trimming, the prefix a/b.
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return fail(error, "the URL names no topic prefix (mqtt://HOST/PREFIX)");
  std::string_view authority = rest.substr(0, slash);
  std::string_view prefix = rest.substr(slash + 1);
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  if (prefix.empty()) return fail(error, "the URL names no topic prefix (mqtt://HOST/PREFIX)");
  // Wildcards cannot be published to; a NUL or a control character is no
  // topic a subscriber could type.
  for (const char c : prefix) {
    if (c == '+' || c == '#') return fail(error, "the topic prefix holds a wildcard (+ or #): " + std::string(prefix));
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return fail(error, "the topic prefix holds a control character");
    }
  }
  // Trailing slashes are gone by now, so this catches a leading one (HOST//a leaves /a) and
  // doubled ones inside.
  if (prefix.front() == '/' || prefix.find("//") != std::string_view::npos) {
    return fail(error, "the topic prefix has an empty level: " + std::string(prefix));
  }
  url.prefix = std::string(prefix);

  // The last @ splits, so a@b@host gives the user a@b.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user = authority.substr(0, at);
    if (user.find(':') != std::string_view::npos) {
      return fail(error, "no password in the URL: it belongs in --mqtt-password-file or QUORVEL_MQTT_PASSWORD");
    }
    if (user.empty()) return fail(error, "the URL's user name is empty");
    url.user = std::string(user);
    authority.remove_prefix(at + 1);
  }

  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail(error, "an IPv6 address without its closing bracket");
    url.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail(error, "the URL has text after the IPv6 address: " + std::string(after));
      port = after.substr(1);
      if (port.empty()) return fail(error, "the URL's port is empty");
    }
  } else {
    // An IPv6 address needs its brackets: a bare ::1 is cut at position 0 and refused below for
    // its empty host.
    const std::size_t colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return fail(error, "the URL's port is empty");
    }
  }
  if (url.host.empty()) return fail(error, "the URL names no host");
  for (const char c : url.host) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == '/' || c == '@' || c == '[' || c == ']') {
      return fail(error, "not a host name: " + url.host);
    }
  }
  url.port = url.tls ? kTlsPort : kPlainPort;
  if (!port.empty()) {
    unsigned value = 0;
    // from_chars() accepts no plus sign or leading space and stops at the first non-digit: 18x
    // fails on end, 99999999999 on ec, 65536 on the range.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      return fail(error, "not a port (1 to 65535): " + std::string(port));
    }
    url.port = static_cast<std::uint16_t>(value);
  }
  return true;
}

}  // namespace quorvel
