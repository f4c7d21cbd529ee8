/*
 * Parses broker URLs and checks the parts of the good ones and the error text of the bad ones.
 * Both tests are tables run through parseMqttUrl, which returns false and fills the error string
 * when it refuses a URL.
 */
#include "output/mqtt_url.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quorvel {

namespace {

TEST(MqttUrl, PartsAndDefaults) {
  struct Case {
    std::string_view text;
    bool tls;
    std::string_view user, host;
    std::uint16_t port;
    std::string_view prefix, endpoint;
  };
  // Without a port the scheme decides: 1883 for mqtt, 8883 for mqtts. A slash at the end of the
  // prefix is dropped, while those inside it stay. An IPv6 host loses its brackets in host and
  // gets them back in endpoint(), where they keep the address apart from the port.
  const Case cases[] = {
      {"mqtt://localhost/quorvel", false, "", "localhost", 1883, "quorvel", "localhost:1883"},
      {"mqtts://broker.example.org/q", true, "", "broker.example.org", 8883, "q", "broker.example.org:8883"},
      {"mqtt://station@10.0.0.2:1884/home/radio/vhf/", false, "station", "10.0.0.2", 1884, "home/radio/vhf",
       "10.0.0.2:1884"},
      {"mqtts://a.b@[::1]:8884/x", true, "a.b", "::1", 8884, "x", "[::1]:8884"},
      {"mqtt://[fe80::1]/x", false, "", "fe80::1", 1883, "x", "[fe80::1]:1883"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MqttUrl url;
    std::string error;
    ASSERT_TRUE(parseMqttUrl(c.text, url, error)) << error;
    EXPECT_EQ(url.tls, c.tls);
    EXPECT_EQ(url.user, c.user);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.prefix, c.prefix);
    EXPECT_EQ(url.endpoint(), c.endpoint);
  }
}

TEST(MqttUrl, WhatIsWrongIsSaid) {
  struct Case {
    std::string_view text, error;
  };
  // Each text is only a part of the message, so the wording around it may change. 65536 is one
  // more than a 16-bit port can hold, and 0 is refused as well. An empty level counts at the start
  // of the prefix as well as inside it.
  const Case cases[] = {
      {"tcp://h/q", "not an MQTT URL"},
      {"mqtt://h", "no topic prefix"},
      {"mqtt://h/", "no topic prefix"},
      {"mqtt:///q", "no host"},
      {"mqtt://h:/q", "port is empty"},
      {"mqtt://h:0/q", "not a port"},
      {"mqtt://h:65536/q", "not a port"},
      {"mqtt://h:18x3/q", "not a port"},
      {"mqtt://u:secret@h/q", "no password in the URL"},
      {"mqtt://@h/q", "user name is empty"},
      {"mqtt://[::1/q", "closing bracket"},
      {"mqtt://[::1]x/q", "after the IPv6 address"},
      {"mqtt://h/a/+/b", "wildcard"},
      {"mqtt://h/a#", "wildcard"},
      {"mqtt://h/a//b", "empty level"},
      {"mqtt://h//a", "empty level"},
      {"mqtt://h/a\tb", "control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MqttUrl url;
    // Made anew for each case, so that no message is left over from the one before.
    std::string error;
    EXPECT_FALSE(parseMqttUrl(c.text, url, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

}  // namespace

}  // namespace quorvel
