// The stations heard, as the web page and its API show them: kept from the
// frames' JSON objects, with APRS positions where a frame carries them; and
// the tile origin that the page's policy lets images come from.

#include "output/station_table.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "output/output_options.h"

namespace quorvel {

namespace {

using Json = StationTable::Json;

constexpr std::int64_t kMinute = 60LL * 1000 * 1000;

// A frame's JSON object as the log writes it, from a source, a path
// ("DIGI1*,WIDE2-1": the star on each repeated one) and an aprs member.
Json frame(std::string_view source, std::string_view path, Json aprs = nullptr, bool fcsOk = true) {
  auto address = [](std::string_view text, const char* bit, bool set) {
    const auto dash = text.find('-');
    const std::string call(text.substr(0, dash));
    const int ssid = dash == std::string_view::npos ? 0 : std::stoi(std::string(text.substr(dash + 1)));
    return Json{{"callsign", call}, {"ssid", ssid}, {bit, set}};
  };
  Json f;
  f["channel"] = 1;
  f["fcs_ok"] = fcsOk;
  f["destination"] = address("APRS", "c", true);
  f["source"] = address(source, "c", false);
  Json digis = Json::array();
  for (std::size_t at = 0; at < path.size();) {
    std::size_t end = path.find(',', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view digi = path.substr(at, end - at);
    const bool repeated = !digi.empty() && digi.back() == '*';
    if (repeated) digi.remove_suffix(1);
    digis.push_back(address(digi, "h", repeated));
    at = end + 1;
  }
  f["path"] = digis;
  if (!aprs.is_null()) f["aprs"] = aprs;
  return f;
}

TEST(StationTable, DirectOrThroughTheDigipeaterThatRepeatedIt) {
  struct Case {
    std::string_view name;
    std::string_view path;
    bool direct;
    std::string_view via;
    std::string_view pathText;
  };
  const Case kCases[] = {
      {"no path", "", true, "", ""},
      {"a path not yet repeated", "WIDE1-1,WIDE2-1", true, "", "WIDE1-1,WIDE2-1"},
      {"repeated by the first", "DIGI1*,WIDE2-1", false, "DIGI1", "DIGI1*,WIDE2-1"},
      // The h bit of every digipeater before the last one that repeated it
      // is set as well; the star goes after the last.
      {"repeated by two", "DIGI1*,DIGI2-3*,WIDE2", false, "DIGI2-3", "DIGI1,DIGI2-3*,WIDE2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    StationTable table;
    const Json* s = table.update(frame("N0CALL-7", c.path), kMinute, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ((*s)["callsign"], "N0CALL-7");
    EXPECT_EQ((*s)["last_direct"], c.direct);
    EXPECT_EQ((*s)["direct"], c.direct);
    EXPECT_EQ((*s)["via"], c.via);
    EXPECT_EQ((*s)["path"], c.pathText);
  }
}

TEST(StationTable, CountsFramesAndKeepsWhatWasHeardDirectAndLast) {
  StationTable table;
  table.update(frame("N0CALL", ""), 1 * kMinute, 1);
  table.update(frame("DB0XYZ-10", "DIGI1*"), 2 * kMinute, 2);
  const Json* s = table.update(frame("N0CALL", "DIGI1*"), 3 * kMinute, 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ((*s)["frames"], 2);
  EXPECT_EQ((*s)["direct"], true) << "heard direct once stays so";
  EXPECT_EQ((*s)["last_direct"], false);
  EXPECT_EQ((*s)["last_heard_us"], 3 * kMinute);
  EXPECT_EQ((*s)["first_heard"], "1970-01-01T00:01:00.000Z");
  // The one heard last first.
  const Json list = table.list();
  ASSERT_EQ(list.size(), 2U);
  EXPECT_EQ(list[0]["callsign"], "N0CALL");
  EXPECT_EQ(list[1]["callsign"], "DB0XYZ-10");

  // A frame whose FCS failed, or without a whole address field, names no
  // station.
  EXPECT_EQ(table.update(frame("BAD", "", nullptr, false), 4 * kMinute, 4), nullptr);
  Json noAddress = frame("X", "");
  noAddress.erase("source");
  EXPECT_EQ(table.update(noAddress, 4 * kMinute, 5), nullptr);
  EXPECT_EQ(table.size(), 2U);
}

TEST(StationTable, PositionsSymbolCommentTrackAndDistance) {
  StationTable table;
  table.setLocation(49.0, -72.0);
  const Json moving = {{"type", "position"}, {"latitude", 49.1}, {"longitude", -72.0},      {"symbol", "/>"},
                       {"course", 88},       {"speed", 66.7},    {"comment", "on the road"}};
  table.update(frame("N0CALL-9", "", moving), 0, 1);
  Json later = moving;
  later["latitude"] = 49.2;
  later.erase("speed");
  table.update(frame("N0CALL-9", "", later), 30 * kMinute, 2);
  // An hour after the first report, that one has left the track.
  later["latitude"] = 49.3;
  const Json* s = table.update(frame("N0CALL-9", "", later), 61 * kMinute, 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ((*s)["latitude"], 49.3);
  EXPECT_EQ((*s)["symbol"], "/>");
  EXPECT_EQ((*s)["comment"], "on the road");
  EXPECT_FALSE(s->contains("speed")) << "a speed the last report does not give is not kept";
  ASSERT_EQ((*s)["track"].size(), 2U);
  EXPECT_EQ((*s)["track"][0][0], 49.2);
  // Due north, 0.3 degrees of latitude: 33.4 km.
  EXPECT_EQ((*s)["bearing"], 0);
  EXPECT_NEAR((*s)["distance_km"].get<double>(), 33.4, 0.05);

  // An object's position is the object's, not its sender's.
  const Json object = {{"type", "object"}, {"name", "EVENT"}, {"latitude", 10.0}, {"longitude", 10.0}};
  s = table.update(frame("N0CALL-9", "", object), 62 * kMinute, 4);
  EXPECT_EQ((*s)["latitude"], 49.3);
  // A position that is not a number is left alone.
  const Json broken = {{"type", "position"}, {"latitude", "49"}, {"longitude", nullptr}, {"error", "truncated"}};
  s = table.update(frame("N0CALL-9", "", broken), 63 * kMinute, 5);
  EXPECT_EQ((*s)["latitude"], 49.3);
}

TEST(StationTable, DistanceAndBearingOnTheGlobe) {
  struct Case {
    std::string_view name;
    double lat1, lon1, lat2, lon2;
    double km;
    double bearing;
  };
  const Case kCases[] = {
      {"a degree of longitude on the equator, east", 0, 0, 0, 1, 111.195, 90},
      {"across the date line, west", 0, 179.5, 0, -179.5, 111.195, 90},
      {"due south", 10, 20, 9, 20, 111.195, 180},
      {"pole to pole", 90, 0, -90, 0, 20015.1, 180},
      {"Paris to New York", 48.8566, 2.3522, 40.7128, -74.0060, 5837.2, 291.8},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(distanceKm(c.lat1, c.lon1, c.lat2, c.lon2), c.km, c.km * 1e-3);
    // From the pole every way is south; the formula's answer there is no test.
    if (c.lat1 != 90) {
      EXPECT_NEAR(bearingDegrees(c.lat1, c.lon1, c.lat2, c.lon2), c.bearing, 0.1);
    }
  }
}

TEST(StationTable, TheOldestHeardMakesRoomPastTheLimit) {
  StationTable table;
  for (std::size_t i = 0; i <= StationTable::kMaxStations; ++i) {
    table.update(frame("S" + std::to_string(i), ""), static_cast<std::int64_t>(i), i + 1);
  }
  EXPECT_EQ(table.size(), StationTable::kMaxStations);
  EXPECT_EQ(table.list().back()["callsign"], "S1");
}

TEST(TileOrigin, WhatThePagePolicyLetsTilesComeFrom) {
  struct Case {
    std::string_view url;
    std::string_view origin;  // empty: refused
  };
  const Case kCases[] = {
      {"https://{s}.tile.openstreetmap.org/{z}/{x}/{y}.png", "https://*.tile.openstreetmap.org"},
      {"http://tiles.example.org:8080/osm/{z}/{x}/{y}.png", "http://tiles.example.org:8080"},
      {"https://tiles.example.org/{z}/{y}/{x}", "https://tiles.example.org"},
      {"https://tiles.example.org/{z}/{x}.png", ""},
      {"ftp://tiles.example.org/{z}/{x}/{y}.png", ""},
      {"https:///{z}/{x}/{y}.png", ""},
      {"https://a.example.org;script-src *;/{z}/{x}/{y}", ""},
      {"https://a.example.org/{z}/{x}/{y}.png 'unsafe-inline'", ""},
      {"https://a.example.org/{z}/{x}/{y}\r\nX: y", ""},
      {"https://a.{s}.example.org/{z}/{x}/{y}", ""},
      {"https://user@a.example.org/{z}/{x}/{y}", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(tileOrigin(std::string(c.url)), c.origin);
  }
}

}  // namespace

}  // namespace quorvel
