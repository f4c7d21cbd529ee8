/*
 * Decodes the information field of an APRS packet into an AprsFields. decode strips the line ends
 * and picks a parser by the first byte; the position reports, objects and items all go through
 * parsePosition, which hands what is left to parseAfterPosition for the extension, weather and
 * comment. A third-party frame calls decode again, one level deeper. The parsers read views of the
 * caller's text and copy what they keep into strings. A problem is recorded through fail, and
 * fields set before it stay, so a result can hold both data and an error.
 */
#include "aprs/aprs_decoder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace quorvel {

// Any value without a case of its own, kOther included, comes out as "other", so the result is
// never null.
const char* aprsTypeName(AprsType type) {
  switch (type) {
    case AprsType::kPosition:
      return "position";
    case AprsType::kObject:
      return "object";
    case AprsType::kItem:
      return "item";
    case AprsType::kMessage:
      return "message";
    case AprsType::kStatus:
      return "status";
    case AprsType::kWeather:
      return "weather";
    case AprsType::kTelemetry:
      return "telemetry";
    case AprsType::kQuery:
      return "query";
    case AprsType::kCapabilities:
      return "capabilities";
    case AprsType::kThirdParty:
      return "third-party";
    case AprsType::kOther:
      break;
  }
  return "other";
}

// No format gives an empty string, not a null pointer.
const char* aprsFormatName(AprsFormat format) {
  switch (format) {
    case AprsFormat::kUncompressed:
      return "uncompressed";
    case AprsFormat::kCompressed:
      return "compressed";
    case AprsFormat::kMicE:
      return "mic-e";
    case AprsFormat::kNmea:
      return "nmea";
    case AprsFormat::kNone:
      break;
  }
  return "";
}

// Decides whether a parsed report is attached at all. A field that parseWeather sets but this test
// left out would be lost whenever it came alone.
bool AprsWeather::empty() const {
  return !windDirection && !windSpeed && !windGust && !temperature && !rain1h && !rain24h && !rainMidnight &&
         !humidity && !pressure && !luminosity && !snow24h;
}

namespace {

// Factors from the units sent on the air to the metric ones kept in AprsFields.
constexpr double kKnotToKmh = 1.852;
constexpr double kMphToMs = 0.44704;
constexpr double kMileToKm = 1.609344;
constexpr double kFootToM = 0.3048;
constexpr double kHundredthInchToMm = 0.254;
constexpr double kInchToMm = 25.4;
// A third-party frame may carry another; deeper than this is not traffic.
constexpr int kMaxThirdPartyDepth = 3;

// Plain ASCII ranges, independent of the locale. Bytes above 127 match none of these tests,
// whether char is signed or not.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isAlnum(char c) { return isDigit(c) || isUpper(c) || (c >= 'a' && c <= 'z'); }

// An empty string is not a number here, so callers may dereference toInt after this test as long
// as the text is short enough for an int.
bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// An integer of digits with an optional leading minus sign; nothing else.
std::optional<int> toInt(std::string_view s) {
  // A lone "-" is refused, and so are a leading plus and blanks. "-05" gives -5.
  if (s.empty() || !(isDigit(s[0]) || (s[0] == '-' && s.size() > 1))) return std::nullopt;
  int value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Both tests are needed: the error code catches overflow, and the end pointer catches trailing
  // text as in "12a".
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<double> toNumber(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // from_chars accepts no leading plus, so it is dropped first.
  if (s[0] == '+') s.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars also reads "inf" and "nan"; isfinite keeps those out of the result.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The items of a comma-separated list, at most kMax; the last one taken
// holds the rest of the list, commas and all.
struct CommaList {
  static constexpr std::size_t kMax = 20;
  std::array<std::string_view, kMax> items;
  std::size_t count = 0;

  // There is at least one item after this, an empty one for an empty string, so items[0] can be
  // read without a size check. Empty items count: "a,,b" gives three.
  explicit CommaList(std::string_view s) {
    for (std::size_t from = 0;;) {
      // For the last free slot no comma is looked for, so that item takes the rest and count
      // cannot pass kMax.
      const std::size_t comma = count + 1 == kMax ? std::string_view::npos : s.find(',', from);
      items[count++] = s.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
  }
  std::size_t size() const { return count; }
  std::string_view operator[](std::size_t i) const { return items[i]; }
  const std::string_view* begin() const { return items.data(); }
  const std::string_view* end() const { return items.data() + count; }
};

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Empty text leaves the comment unset, so having a comment means it has characters.
void setComment(AprsFields& f, std::string_view text) {
  if (!text.empty()) f.comment = std::string(text);
}

// The first reason wins; later ones do not replace it. It returns false so that a parser returning
// bool can report and leave in one statement.
bool fail(AprsFields& f, const char* reason) {
  if (!f.error) f.error = reason;
  return false;
}

// A time stamp of seven characters: day, hour, minute and z (UTC) or /
// (local), or hour, minute, second and h.
bool parseTimestamp(std::string_view s, AprsFields& f) {
  // The text may go on after the stamp; only its first seven characters are looked at.
  if (s.size() < 7) return fail(f, "time stamp cut short");
  const std::string_view t = s.substr(0, 7);
  if (!allDigits(t.substr(0, 6)) || (t[6] != 'z' && t[6] != '/' && t[6] != 'h')) {
    return fail(f, "time stamp is not DDHHMMz, DDHHMM/ or HHMMSSh");
  }
  // Kept as it was sent. Only the shape has been checked, not whether the hours or minutes are in
  // range.
  f.timestamp = std::string(t);
  return true;
}

// Degrees and minutes with hundredths, "4903.50N" (degreeDigits 2) or
// "07201.75W" (3); the rightmost digits may be blanks (ambiguity), which
// count as zeros. ambiguity: in, the digits a latitude left out, which the
// longitude leaves out too whether it sends them or not; out, when
// counting, the blanks found.
std::optional<double> parseAngle(std::string_view s, std::size_t degreeDigits, int& ambiguity, bool count,
                                 AprsFields& f) {
  const bool latitude = degreeDigits == 2;
  // Holds the longest form, a longitude of 9 characters. s must be exactly degreeDigits + 6
  // characters long, which parsePosition ensures by testing the length before it cuts the pieces.
  char digits[9];
  std::copy(s.begin(), s.end(), digits);
  // The minutes' digits that ambiguity blanks, rightmost first.
  const std::size_t spots[4] = {degreeDigits + 4, degreeDigits + 3, degreeDigits + 1, degreeDigits};
  // Counts blanks from the right and stops at the first digit: "4903.5 N" gives 1 and "49  .  N"
  // gives 4.
  if (count) {
    ambiguity = 0;
    while (ambiguity < 4 && digits[spots[ambiguity]] == ' ') ++ambiguity;
  }
  // With an ambiguity of 2 from the latitude, a longitude sent as "07201.75W" is read as 07201.00.
  // A blank outside the counted digits stays a blank and fails the digit test below.
  for (int i = 0; i < 4; ++i) {
    char& c = digits[spots[i]];
    if (i < ambiguity && (c == ' ' || isDigit(c))) c = '0';
  }
  const auto bad = [&](const char* forLatitude, const char* forLongitude) {
    fail(f, latitude ? forLatitude : forLongitude);
    return std::optional<double>();
  };
  if (digits[degreeDigits + 2] != '.') return bad("latitude has no decimal point", "longitude has no decimal point");
  for (std::size_t i = 0; i < degreeDigits + 5; ++i) {
    if (i != degreeDigits + 2 && !isDigit(digits[i])) {
      return bad("latitude has a character that is not a digit", "longitude has a character that is not a digit");
    }
  }
  const char hemisphere = digits[degreeDigits + 5];
  int degrees = 0;
  for (std::size_t i = 0; i < degreeDigits; ++i) degrees = degrees * 10 + (digits[i] - '0');
  const int minutes = (digits[degreeDigits] - '0') * 10 + (digits[degreeDigits + 1] - '0');
  const int hundredths = (digits[degreeDigits + 3] - '0') * 10 + (digits[degreeDigits + 4] - '0');
  const int limit = latitude ? 90 : 180;
  if (minutes >= 60) return bad("latitude minutes beyond 59", "longitude minutes beyond 59");
  // The limit itself is allowed, but nothing past it: 9000.00 passes and 9000.01 does not.
  if (degrees > limit || (degrees == limit && (minutes > 0 || hundredths > 0))) {
    return bad("latitude beyond 90 degrees", "longitude beyond 180 degrees");
  }
  // "4903.50N" gives 49 + 3.5 / 60, about 49.0583. The sign comes from the hemisphere letter,
  // taken in either case.
  const double value = degrees + (minutes + hundredths / 100.0) / 60.0;
  if (latitude && (hemisphere == 'N' || hemisphere == 'n')) return value;
  if (latitude && (hemisphere == 'S' || hemisphere == 's')) return -value;
  if (!latitude && (hemisphere == 'E' || hemisphere == 'e')) return value;
  if (!latitude && (hemisphere == 'W' || hemisphere == 'w')) return -value;
  return bad("latitude is neither N nor S", "longitude is neither E nor W");
}

// The result has two characters, table then code, and other functions rely on that when they read
// its second one. A table of 'c' becomes '3'.
std::string symbolOf(char table, char code) {
  // Compressed positions give an overlay digit as a..j.
  if (table >= 'a' && table <= 'j') table = static_cast<char>('0' + (table - 'a'));
  return std::string{table, code};
}

// A 7-byte data extension after an uncompressed position: course and
// speed, PHG, RNG or DFS (or an area object's, which is skipped). Returns
// the bytes it took.
std::size_t parseExtension(std::string_view s, AprsFields& f) {
  // Zero means nothing was taken, and the text then stays part of the comment.
  if (s.size() < 7) return 0;
  const std::string_view e = s.substr(0, 7);
  const auto known = [](std::string_view v) { return allDigits(v) || v == "..." || v == "   "; };
  if (e[3] == '/' && known(e.substr(0, 3)) && known(e.substr(4, 3))) {
    // "..." and blanks: not known; course 000 is not known either.
    if (const auto course = toInt(e.substr(0, 3)); course && *course >= 1 && *course <= 360) f.course = *course;
    // "088/036" gives course 88 and 36 knots, 66.672 km/h. toInt fails on dots and blanks, which
    // leaves the field unset.
    if (const auto speed = toInt(e.substr(4, 3))) f.speed = *speed * kKnotToKmh;
    return 7;
  }
  // Reads the four characters after PHG or DFS, which differ only in the first: a power code that
  // is squared, or a strength. "PHG5132" gives 25 watts, 20 feet (6.096 m), gain 3 and 90 degrees.
  // Nothing is stored unless all four are valid.
  const auto phgLike = [&](std::optional<AprsPhg>& out, bool strength) {
    const std::string_view d = e.substr(3, 4);
    // The height code may go past 9 (':' for 10 and on) for tall masts.
    if (!isDigit(d[0]) || d[1] < '0' || d[1] > '~' || !isDigit(d[2]) || !isDigit(d[3])) return false;
    AprsPhg p;
    const int code = d[0] - '0';
    if (strength) {
      p.strength = code;
    } else {
      p.power = static_cast<double>(code * code);
    }
    p.height = 10.0 * std::pow(2.0, d[1] - '0') * kFootToM;
    p.gain = d[2] - '0';
    // Codes 1 to 8 are steps of 45 degrees; with 0 or 9 the directivity stays unset.
    if (d[3] >= '1' && d[3] <= '8') p.directivity = (d[3] - '0') * 45;
    out = p;
    return true;
  };
  if (e.starts_with("PHG") && phgLike(f.phg, false)) return 7;
  if (e.starts_with("DFS") && phgLike(f.dfs, true)) return 7;
  if (e.starts_with("RNG") && allDigits(e.substr(3, 4))) {
    // allDigits has just passed on four digits, so toInt has a value. "RNG0050" gives 50 miles,
    // 80.4672 km.
    f.range = *toInt(e.substr(3, 4)) * kMileToKm;
    return 7;
  }
  if (e[0] == 'T' && e[3] == '/' && e[4] == 'C') return 7;
  return 0;
}

// The weather fields that follow a position with the weather symbol (after
// its wind) or a positionless report's time stamp: each a letter and a
// fixed number of digits, blanks or dots (not known). Returns the bytes
// taken; what follows is the station's software and comment. withWind:
// the text starts with c (direction) and s (speed), after which s is snow.
std::size_t parseWeather(std::string_view s, AprsWeather& w, bool withWind) {
  std::size_t at = 0;
  // Takes one field at the current place, or returns false and leaves the place unchanged. The
  // offset is added before scaling: "t077" gives (77 - 32) * 5 / 9 = 25 degrees Celsius.
  const auto field = [&](char letter, std::size_t width, std::optional<double>& out, double scale, double offset) {
    if (at + 1 + width > s.size() || s[at] != letter) return false;
    const std::string_view v = s.substr(at + 1, width);
    // A value of only blanks or dots is stepped over without setting out. A mix such as "0.." is
    // not unknown and fails in toInt.
    bool unknown = true;
    for (char c : v) unknown = unknown && (c == ' ' || c == '.');
    if (unknown) {
      at += 1 + width;
      return true;
    }
    const auto n = toInt(v);
    if (!n) return false;
    out = (*n + offset) * scale;
    at += 1 + width;
    return true;
  };
  if (withWind) {
    // The results are not needed: a field that does not match takes nothing, and the loop goes on
    // from the same place. These two run first because the loop below reads an s as snow.
    field('c', 3, w.windDirection, 1.0, 0.0);
    field('s', 3, w.windSpeed, kMphToMs, 0.0);
  }
  std::optional<double> ignored;
  // Takes the fields in whatever order they come; when one is repeated, the later value replaces
  // the earlier. It ends at the first character that starts no valid field.
  for (;;) {
    if (at >= s.size()) break;
    const std::size_t before = at;
    switch (s[at]) {
      case 'g':
        field('g', 3, w.windGust, kMphToMs, 0.0);
        break;
      case 't':
        field('t', 3, w.temperature, 5.0 / 9.0, -32.0);
        break;
      case 'r':
        field('r', 3, w.rain1h, kHundredthInchToMm, 0.0);
        break;
      case 'p':
        field('p', 3, w.rain24h, kHundredthInchToMm, 0.0);
        break;
      case 'P':
        field('P', 3, w.rainMidnight, kHundredthInchToMm, 0.0);
        break;
      case 'h':
        // Two digits cannot hold 100, so "h00" stands for it. The test for a value matters because
        // field also returns true for "h..", which leaves humidity unset.
        if (field('h', 2, w.humidity, 1.0, 0.0) && w.humidity && *w.humidity == 0.0) w.humidity = 100.0;
        break;
      case 'b':
        // Sent in tenths: "b10132" gives 1013.2.
        field('b', 5, w.pressure, 0.1, 0.0);
        break;
      case 'L':
        field('L', 3, w.luminosity, 1.0, 0.0);
        break;
      case 'l':
        // The small letter means a thousand more in the same field: "l234" gives 1234, while
        // "L234" gives 234.
        field('l', 3, w.luminosity, 1.0, 1000.0);
        break;
      case 's':
        field('s', 3, w.snow24h, kInchToMm, 0.0);
        break;
      // The raw rain counter, water height, battery volts and radiation:
      // known, taken, not shown.
      case '#':
        field('#', 3, ignored, 1.0, 0.0);
        break;
      case 'F':
        field('F', 4, ignored, 1.0, 0.0);
        break;
      case 'V':
        field('V', 3, ignored, 1.0, 0.0);
        break;
      case 'X':
        field('X', 3, ignored, 1.0, 0.0);
        break;
      default:
        break;
    }
    // Without progress the same character would come up again for ever, so this both ends the
    // field list and keeps the loop finite.
    if (at == before) break;
  }
  return at;
}

// "/A=001234" (feet, maybe negative) anywhere in a comment: taken out.
void takeAltitude(std::string& comment, AprsFields& f) {
  // Only the first "/A=" is tried, and if no six-character number follows, the comment is left as
  // it is. "/A=001234" gives 1234 feet, 376.1232 m, replacing an altitude set earlier from the
  // position itself.
  const std::size_t at = comment.find("/A=");
  if (at == std::string::npos || at + 9 > comment.size()) return;
  const auto feet = toInt(std::string_view(comment).substr(at + 3, 6));
  if (!feet) return;
  f.altitude = *feet * kFootToM;
  comment.erase(at, 9);
}

// What follows a position: the data extension, the weather, the comment.
void parseAfterPosition(std::string_view rest, AprsFields& f, bool uncompressed) {
  // Runs after the symbol is set, as the symbol decides how the text is read: with code '_' the
  // first bytes are wind, not course and speed.
  const bool weather = f.symbol && (*f.symbol)[1] == '_';
  if (weather) {
    AprsWeather w;
    if (uncompressed && rest.size() >= 7 && rest[3] == '/') {
      // Wind direction and speed in place of course and speed.
      const auto dir = toInt(rest.substr(0, 3));
      const auto spd = toInt(rest.substr(4, 3));
      if (dir) w.windDirection = *dir;
      if (spd) w.windSpeed = *spd * kMphToMs;
      rest.remove_prefix(7);
    } else if (!uncompressed && f.course) {
      // A compressed report's course and speed are the wind's.
      w.windDirection = *f.course;
      // parsePosition has already turned the speed into km/h, so dividing by 3.6 gives m/s. Course
      // and speed are then cleared so that the wind does not also show as movement.
      if (f.speed) w.windSpeed = *f.speed / 3.6;
      f.course.reset();
      f.speed.reset();
    }
    // A leading c means that direction and speed come as letter fields. After the "ddd/sss" form
    // just removed, the text goes on with another letter, and an s there is snow.
    rest.remove_prefix(parseWeather(rest, w, rest.starts_with('c')));
    if (!w.empty()) f.weather = w;
  } else if (uncompressed) {
    // Only uncompressed positions have this extension; a compressed one holds its course, speed or
    // range in its own bytes.
    rest.remove_prefix(parseExtension(rest, f));
  }
  std::string comment(rest);
  takeAltitude(comment, f);
  setComment(f, comment);
}

// Four base-91 characters ('!' to '{').
std::optional<double> base91(std::string_view s) {
  // The length is the caller's choice: four characters for a coordinate, three for a Mic-E
  // altitude. Four give at most 91^4 - 1 = 68574960, which a double holds exactly.
  double value = 0;
  for (char c : s) {
    if (c < '!' || c > '{') return std::nullopt;
    value = value * 91 + (c - 33);
  }
  return value;
}

// A position, compressed or not, with its symbol, from the start of s;
// then what follows it.
bool parsePosition(std::string_view s, AprsFields& f) {
  // Returns true only when a whole position was read. Latitude and longitude are stored together,
  // so a bad longitude does not leave a latitude behind.
  if (s.empty()) return fail(f, "position missing");
  // A digit, or a blank, starts an uncompressed latitude. Any other character is taken as the
  // symbol table of a compressed position.
  if (isDigit(s[0]) || s[0] == ' ') {
    // 19 is 8 for the latitude, 1 for the symbol table, 9 for the longitude and 1 for the symbol
    // code.
    if (s.size() < 19) return fail(f, "position cut short");
    f.format = AprsFormat::kUncompressed;
    int ambiguity = 0;
    const auto lat = parseAngle(s.substr(0, 8), 2, ambiguity, true, f);
    if (!lat) return false;
    // The latitude goes first because it counts the blanks; its ambiguity is then applied to the
    // longitude.
    const auto lon = parseAngle(s.substr(9, 9), 3, ambiguity, false, f);
    if (!lon) return false;
    f.latitude = lat;
    f.longitude = lon;
    f.ambiguity = ambiguity;
    f.symbol = symbolOf(s[8], s[18]);
    parseAfterPosition(s.substr(19), f, true);
    return true;
  }
  // 13 is the symbol table, 4 + 4 coordinate characters, the symbol code, two data bytes and the
  // type byte.
  if (s.size() < 13) return fail(f, "compressed position cut short");
  f.format = AprsFormat::kCompressed;
  const auto y = base91(s.substr(1, 4));
  const auto x = base91(s.substr(5, 4));
  if (!y || !x) return fail(f, "compressed position has a character outside base 91");
  // "!!!!" is 0 and gives the north pole. "1!!!" is 16 * 91^3 = 12057136, which gives about 58.348
  // degrees.
  const double lat = 90.0 - *y / 380926.0;
  const double lon = -180.0 + *x / 190463.0;
  if (lat < -90.0 || lat > 90.0) return fail(f, "latitude beyond 90 degrees");
  if (lon < -180.0 || lon > 180.0) return fail(f, "longitude beyond 180 degrees");
  f.latitude = lat;
  f.longitude = lon;
  f.symbol = symbolOf(s[0], s[9]);
  const char c = s[10];
  const char sp = s[11];
  const char t = s[12];
  // A blank first byte means that no course, speed, range or altitude was sent.
  if (c != ' ' && t >= '!' && t <= '{' && sp >= '!' && sp <= '{') {
    // The compression type's bits 3 and 4 say where the fix came from; 2
    // (GGA) means the two bytes are the altitude.
    if ((((t - 33) >> 3) & 3) == 2) {
      // Must be tested before the course and range cases, as the same two bytes are read
      // differently here: as one base-91 number, the exponent of a height in feet.
      f.altitude = std::pow(1.002, (c - 33) * 91 + (sp - 33)) * kFootToM;
    } else if (c >= '!' && c <= 'z') {
      // Steps of 4 degrees: 'z' gives 89 * 4 = 356. '!' gives 0, which counts as not known, as in
      // parseExtension.
      f.course = (c - 33) * 4;
      if (*f.course == 0) f.course.reset();
      // '!' gives 0 knots. '+' gives 1.08^10 - 1, about 1.16 knots or 2.15 km/h.
      f.speed = (std::pow(1.08, sp - 33) - 1.0) * kKnotToKmh;
    } else if (c == '{') {
      f.range = 2.0 * std::pow(1.08, sp - 33) * kMileToKm;
    }
  }
  parseAfterPosition(s.substr(13), f, false);
  return true;
}

// Mic-E: the latitude and message in the destination's six characters, the
// longitude, speed, course and symbol in the information field.
void parseMicE(std::string_view info, std::string_view destination, AprsFields& f) {
  f.format = AprsFormat::kMicE;
  // The six characters are positional, so the caller must pass the destination without its SSID.
  if (destination.size() != 6) {
    fail(f, "destination is not a Mic-E latitude");
    return;
  }
  char digits[6];
  int standard = 0;
  int custom = 0;
  int bits = 0;
  bool flags[6] = {};
  // Each character gives a latitude digit and a flag. The first three flags make the message
  // number, and the last three give north, 100 degrees more of longitude, and west.
  for (std::size_t i = 0; i < 6; ++i) {
    const char c = destination[i];
    // Stays a blank for L, Z and K, which stand for a digit left out; L leaves the flag clear
    // while Z and K set it.
    char digit = ' ';
    bool one = false;
    bool isCustom = false;
    if (isDigit(c)) {
      digit = c;
    } else if (c == 'L') {
    } else if (c >= 'P' && c <= 'Z') {
      one = true;
      if (c != 'Z') digit = static_cast<char>('0' + (c - 'P'));
    } else if (i < 3 && c >= 'A' && c <= 'K') {
      one = isCustom = true;
      if (c != 'K') digit = static_cast<char>('0' + (c - 'A'));
    } else {
      fail(f, "destination is not a Mic-E latitude");
      return;
    }
    flags[i] = one;
    if (i < 3 && one) {
      // The first character weighs 4, the second 2 and the third 1: "PQ2" gives 6, "En Route" in
      // the standard table.
      bits |= 4 >> i;
      (isCustom ? custom : standard) += 1;
    }
    digits[i] = digit;
  }
  // The ambiguity blanks the rightmost digits; a blank left of a digit is
  // not a latitude.
  int ambiguity = 0;
  while (ambiguity < 4 && digits[5 - ambiguity] == ' ') ++ambiguity;
  // The blanks become zeros only after they are counted. A blank that is left, having a digit to
  // its right or being a fifth one, fails the digit test below.
  for (int i = 0; i < ambiguity; ++i) digits[5 - i] = '0';
  if (!allDigits(std::string_view(digits, 6))) {
    fail(f, "destination is not a Mic-E latitude");
    return;
  }
  static constexpr const char* kStandard[8] = {"Emergency", "Priority",   "Special",  "Committed",
                                               "Returning", "In Service", "En Route", "Off Duty"};
  static constexpr const char* kCustom[8] = {"Emergency", "Custom-6", "Custom-5", "Custom-4",
                                             "Custom-3",  "Custom-2", "Custom-1", "Custom-0"};
  // Standard and custom letters in one destination name no single message. With neither, bits is 0
  // and both tables would say the same.
  if (standard > 0 && custom > 0) {
    f.micE = "Unknown";
  } else {
    f.micE = custom > 0 ? kCustom[bits] : kStandard[bits];
  }
  const int latDegrees = (digits[0] - '0') * 10 + (digits[1] - '0');
  const int latMinutes = (digits[2] - '0') * 10 + (digits[3] - '0');
  const int latHundredths = (digits[4] - '0') * 10 + (digits[5] - '0');
  if (latMinutes >= 60) {
    fail(f, "latitude minutes beyond 59");
    return;
  }
  double lat = latDegrees + (latMinutes + latHundredths / 100.0) / 60.0;
  if (lat > 90.0) {
    fail(f, "latitude beyond 90 degrees");
    return;
  }
  // A clear flag on the fourth character means south.
  if (!flags[3]) lat = -lat;

  // 9 is the type byte, three for the longitude, three for speed and course, and two for the
  // symbol. On failure the message type stays set, but not the latitude.
  if (info.size() < 9) {
    fail(f, "Mic-E information field cut short");
    return;
  }
  // Goes through an unsigned byte, so that values above 127 do not turn negative.
  const auto u = [&](std::size_t i) { return static_cast<int>(static_cast<std::uint8_t>(info[i])); };
  int lonDegrees = u(1) - 28;
  if (flags[4]) lonDegrees += 100;
  // These ranges fold the offset degrees back: byte 108 with the flag gives 180 and becomes 100,
  // and byte 118 gives 190 and becomes 0.
  if (lonDegrees >= 180 && lonDegrees <= 189) {
    lonDegrees -= 80;
  } else if (lonDegrees >= 190 && lonDegrees <= 199) {
    lonDegrees -= 190;
  }
  int lonMinutes = u(2) - 28;
  // Minutes below 10 may be sent 60 higher: byte 88 gives 60, which is 0.
  if (lonMinutes >= 60) lonMinutes -= 60;
  const int lonHundredths = u(3) - 28;
  if (lonDegrees < 0 || lonDegrees > 180 || lonMinutes < 0 || lonMinutes >= 60 || lonHundredths < 0 ||
      lonHundredths > 99) {
    // The latitude has been checked by now, so it is kept even though the longitude is unusable.
    f.latitude = lat;
    fail(f, "Mic-E longitude out of range");
    return;
  }
  double lon = lonDegrees + (lonMinutes + lonHundredths / 100.0) / 60.0;
  if (lon > 180.0) {
    f.latitude = lat;
    fail(f, "longitude beyond 180 degrees");
    return;
  }
  if (flags[5]) lon = -lon;
  f.latitude = lat;
  f.longitude = lon;
  f.ambiguity = ambiguity;

  const int sp = u(4) - 28;
  const int dc = u(5) - 28;
  const int se = u(6) - 28;
  if (sp < 0 || dc < 0 || se < 0) {
    fail(f, "Mic-E speed or course out of range");
    return;
  }
  // The middle byte is shared: its tens are the units of the speed, its last digit the hundreds of
  // the course. Values 82, 53 and 10 give speed 825, taken as 25 knots, and course 310.
  int speed = sp * 10 + dc / 10;
  int course = (dc % 10) * 100 + se;
  if (speed >= 800) speed -= 800;
  if (course >= 400) course -= 400;
  f.speed = speed * kKnotToKmh;
  if (course >= 1 && course <= 360) f.course = course;
  // The information field has the code before the table; symbolOf's order, table first, is
  // restored here.
  f.symbol = std::string{info[8], info[7]};

  std::string_view rest = info.substr(9);
  // A type byte may start the comment, with a radio's mark at its end.
  if (!rest.empty() && (rest[0] == '>' || rest[0] == ']' || rest[0] == '`' || rest[0] == '\'')) {
    const char kind = rest[0];
    rest.remove_prefix(1);
    // After '>' or ']' the mark is one optional character, removed only if it matches. After the
    // other two type bytes the last two characters are removed, whatever they are.
    if ((kind == '>' || kind == ']') && !rest.empty() && (rest.back() == '=' || rest.back() == '^')) {
      rest.remove_suffix(1);
    } else if ((kind == '`' || kind == '\'') && rest.size() >= 2) {
      rest.remove_suffix(2);
    }
  }
  // The altitude: three base-91 characters and '}', metres above 10 km
  // below sea level.
  if (rest.size() >= 4 && rest[3] == '}') {
    if (const auto a = base91(rest.substr(0, 3))) {
      // The three characters "3r after the type byte give 8281 + 18 * 91 + 81 = 10000, which is
      // sea level. If one is outside base 91, the text stays in the comment.
      f.altitude = *a - 10000.0;
      rest.remove_prefix(4);
    }
  }
  std::string comment(rest);
  takeAltitude(comment, f);
  setComment(f, comment);
}

// NMEA degrees and minutes, "4903.50" with 2 degree digits.
std::optional<double> nmeaAngle(std::string_view value, std::string_view hemisphere, std::size_t degreeDigits) {
  // The minutes may have any number of decimals, so only their two leading characters are required
  // here.
  if (value.size() < degreeDigits + 2 || !allDigits(value.substr(0, degreeDigits))) return std::nullopt;
  const auto minutes = toNumber(value.substr(degreeDigits));
  if (!minutes || *minutes < 0 || *minutes >= 60) return std::nullopt;
  const double degrees = *toInt(value.substr(0, degreeDigits)) + *minutes / 60.0;
  if (degrees > (degreeDigits == 2 ? 90.0 : 180.0)) return std::nullopt;
  if (hemisphere == "N" || hemisphere == "E") return degrees;
  if (hemisphere == "S" || hemisphere == "W") return -degrees;
  return std::nullopt;
}

void parseNmea(std::string_view info, AprsFields& f) {
  f.format = AprsFormat::kNmea;
  std::string_view body = info.substr(1);
  // The sum is the XOR of what stands between '$' and '*', as two hex digits in either case. A
  // sentence without '*' is accepted unchecked.
  if (const std::size_t star = body.find('*'); star != std::string_view::npos) {
    const std::string_view sum = body.substr(star + 1, 2);
    std::uint8_t want = 0;
    const auto [end, ec] = std::from_chars(sum.data(), sum.data() + sum.size(), want, 16);
    std::uint8_t got = 0;
    for (char c : body.substr(0, star)) got = static_cast<std::uint8_t>(got ^ static_cast<std::uint8_t>(c));
    if (sum.size() != 2 || ec != std::errc() || end != sum.data() + 2 || got != want) {
      fail(f, "NMEA checksum does not match");
      return;
    }
    body = body.substr(0, star);
  }
  const CommaList fields(body);
  // Drops the two characters of the talker, so "GPRMC" and "GNRMC" both give "RMC". A name of
  // another length matches none of the sentences below.
  const std::string_view sentence = fields[0].size() == 5 ? fields[0].substr(2) : std::string_view();
  // Reads four fields from the given place: latitude, N or S, longitude, E or W. It checks that
  // they are there first, as an index past the count would give stale empty items.
  const auto position = [&](std::size_t at) {
    if (fields.size() < at + 4) return fail(f, "NMEA sentence cut short");
    const auto lat = nmeaAngle(fields[at], fields[at + 1], 2);
    const auto lon = nmeaAngle(fields[at + 2], fields[at + 3], 3);
    if (!lat || !lon) return fail(f, "NMEA position is not degrees and minutes");
    f.latitude = lat;
    f.longitude = lon;
    return true;
  };
  if (sentence == "RMC") {
    // Checked before the fields are indexed, as speed and course are in fields 7 and 8.
    if (fields.size() < 10) {
      fail(f, "NMEA sentence cut short");
      return;
    }
    if (fields[2] != "A") {
      fail(f, "NMEA receiver has no fix");
      return;
    }
    if (!position(3)) return;
    if (const auto knots = toNumber(fields[7])) f.speed = *knots * kKnotToKmh;
    if (const auto course = toNumber(fields[8]); course && *course > 0 && *course <= 360) f.course = *course;
  } else if (sentence == "GGA") {
    if (fields.size() < 10) {
      fail(f, "NMEA sentence cut short");
      return;
    }
    if (fields[6] == "0" || fields[6].empty()) {
      fail(f, "NMEA receiver has no fix");
      return;
    }
    if (!position(2)) return;
    if (const auto metres = toNumber(fields[9])) f.altitude = *metres;
  } else if (sentence == "GLL") {
    if (!position(1)) return;
    // Here the position is already stored when the missing fix is noted, so the result has both. A
    // sentence too short to have the status field is accepted.
    if (fields.size() > 6 && fields[6] == "V") fail(f, "NMEA receiver has no fix");
  } else {
    fail(f, "NMEA sentence is not RMC, GGA or GLL");
  }
}

// An object: name, live or killed, time stamp, position.
void parseObject(std::string_view info, AprsFields& f) {
  f.type = AprsType::kObject;
  // Set before the length is checked, so an object cut short still shows its name.
  f.name = std::string(trimRight(info.substr(1, 9)));
  if (info.size() < 11) {
    fail(f, "object cut short");
    return;
  }
  if (info[10] != '*' && info[10] != '_') {
    fail(f, "object is neither live (*) nor killed (_)");
    return;
  }
  f.alive = info[10] == '*';
  if (!parseTimestamp(info.substr(11), f)) return;
  // 18 is the type byte, 9 for the name, 1 for the state and 7 for the time stamp. parseTimestamp
  // has proved that the text is at least that long.
  parsePosition(info.substr(18), f);
}

// An item: a name of 3 to 9 characters ended by ! (live) or _ (killed),
// then a position.
void parseItem(std::string_view info, AprsFields& f) {
  f.type = AprsType::kItem;
  const std::size_t end = info.find_first_of("!_", 1);
  // The name starts at 1, so an end at 4 to 10 means 3 to 9 characters.
  if (end == std::string_view::npos || end > 10 || end < 4) {
    fail(f, "item name is not 3 to 9 characters ended by ! or _");
    return;
  }
  f.name = std::string(info.substr(1, end - 1));
  f.alive = info[end] == '!';
  parsePosition(info.substr(end + 1), f);
}

// The messages that describe a station's telemetry.
bool parseTelemetryMessage(std::string_view text, AprsFields& f) {
  const std::string_view kind = text.substr(0, 5);
  // False leaves f untouched and parseMessage goes on. Once the kind matches the result is true,
  // even for bad contents, so that the text is not also read as an ordinary message.
  if (kind != "PARM." && kind != "UNIT." && kind != "EQNS." && kind != "BITS.") return false;
  f.type = AprsType::kTelemetry;
  AprsTelemetry& t = f.telemetry.emplace();
  const std::string_view body = text.substr(5);
  if (kind == "BITS.") {
    const std::string_view bits = body.substr(0, 8);
    if (bits.size() != 8 || bits.find_first_not_of("01") != std::string_view::npos) {
      fail(f, "telemetry bits are not eight 0s and 1s");
      return true;
    }
    t.bits = std::string(bits);
    std::string_view project = body.substr(8);
    // The comma between the bits and the project title is optional.
    if (project.starts_with(',')) project.remove_prefix(1);
    if (!project.empty()) t.project = std::string(project);
    return true;
  }
  const CommaList items(body);
  if (kind == "EQNS.") {
    // Up to five triples, one for each analog value. An empty body still counts as one item and so
    // fails here.
    if (items.size() % 3 != 0 || items.size() > 15) {
      fail(f, "telemetry equations are not triples of numbers");
      return true;
    }
    for (std::size_t i = 0; i < items.size(); i += 3) {
      std::array<double, 3> e{};
      for (std::size_t k = 0; k < 3; ++k) {
        const auto n = toNumber(items[i + k]);
        if (!n) {
          fail(f, "telemetry equations are not triples of numbers");
          return true;
        }
        e[k] = *n;
      }
      t.equations.push_back(e);
    }
    return true;
  }
  std::vector<std::string>& out = kind == "PARM." ? t.names : t.units;
  for (std::string_view item : items) {
    // Five analog values and eight bits, as parseTelemetry reads them, make 13 names; further
    // items are ignored.
    if (out.size() == 13) break;
    out.emplace_back(item);
  }
  return true;
}

void parseMessage(std::string_view info, AprsFields& f) {
  f.type = AprsType::kMessage;
  if (info.size() < 11 || info[10] != ':') {
    fail(f, "message addressee is not 9 characters and ':'");
    return;
  }
  const std::string addressee(trimRight(info.substr(1, 9)));
  f.addressee = addressee;
  std::string_view text = info.substr(11);
  // Comes before the search for ids, so that a brace in a name or unit is not taken for one. The
  // addressee is already set and is kept.
  if (parseTelemetryMessage(text, f)) return;
  // "BLN1" gives bulletin "1"; a bare "BLN" has no name after it and stays an ordinary addressee.
  if (addressee.size() >= 4 && addressee.starts_with("BLN")) f.bulletin = addressee.substr(3);
  const auto shortId = [](std::string_view id) {
    if (id.empty() || id.size() > 5) return false;
    for (char c : id) {
      if (!isAlnum(c)) return false;
    }
    return true;
  };
  // Falls through when what follows is no short id, so a message that merely starts with these
  // letters, such as "acknowledged", keeps its text.
  if ((text.starts_with("ack") || text.starts_with("rej"))) {
    std::string_view id = trimRight(text.substr(3));
    // The reply-ack form "ackMM}" keeps the brace.
    if (id.ends_with('}')) id.remove_suffix(1);
    if (shortId(id)) {
      (text[0] == 'a' ? f.ack : f.rej) = std::string(id);
      return;
    }
  }
  // The last brace counts, so earlier ones stay in the text. "Hello{12}34" gives text "Hello", id
  // 12 and ack 34; with an invalid id the whole text is kept.
  if (const std::size_t brace = text.rfind('{'); brace != std::string_view::npos) {
    std::string_view id = trimRight(text.substr(brace + 1));
    std::string_view replyAck;
    // The reply-ack form: "{MM}AA", this message's id and the one it acks.
    if (const std::size_t close = id.find('}'); close != std::string_view::npos) {
      replyAck = id.substr(close + 1);
      id = id.substr(0, close);
    }
    if (shortId(id)) {
      f.id = std::string(id);
      if (shortId(replyAck)) f.ack = std::string(replyAck);
      text = text.substr(0, brace);
    }
  }
  // The id has been cut off by now, so it does not get into the query name. A bulletin that starts
  // with '?' stays text.
  if (text.starts_with('?') && !f.bulletin) {
    f.type = AprsType::kQuery;
    std::string_view q = text.substr(1);
    q = q.substr(0, q.find_first_of(" ?"));
    f.query = std::string(q);
    return;
  }
  f.text = std::string(text);
}

void parseStatus(std::string_view info, AprsFields& f) {
  f.type = AprsType::kStatus;
  std::string_view text = info.substr(1);
  if (text.size() >= 7 && allDigits(text.substr(0, 6)) && text[6] == 'z') {
    f.timestamp = std::string(text.substr(0, 7));
    text.remove_prefix(7);
  } else {
    // A Maidenhead locator of 4 or 6 characters and a symbol.
    const auto locatorOf = [&](std::size_t length) {
      if (text.size() < length + 2) return false;
      const auto field = [](char c) { return c >= 'A' && c <= 'R'; };
      const auto sub = [](char c) { return (c >= 'A' && c <= 'X') || (c >= 'a' && c <= 'x'); };
      if (!field(text[0]) || !field(text[1]) || !isDigit(text[2]) || !isDigit(text[3])) return false;
      if (length == 6 && (!sub(text[4]) || !sub(text[5]))) return false;
      // The symbol must end the text or be followed by a space; otherwise ordinary words that look
      // like a locator would be cut.
      if (text.size() > length + 2 && text[length + 2] != ' ') return false;
      f.locator = std::string(text.substr(0, length));
      f.symbol = std::string{text[length], text[length + 1]};
      // Skips the space after the symbol as well; min covers a text that ends with the symbol.
      text.remove_prefix(std::min(text.size(), length + 3));
      return true;
    };
    // The longer form goes first, and nothing is changed by a form that does not match.
    if (!locatorOf(6)) locatorOf(4);
  }
  if (!text.empty()) f.status = std::string(text);
}

void parseTelemetry(std::string_view info, AprsFields& f) {
  f.type = AprsType::kTelemetry;
  AprsTelemetry& t = f.telemetry.emplace();
  const CommaList items(info.substr(2));
  // "MIC" in place of the sequence number is accepted and leaves the sequence unset.
  if (items[0] != "MIC") {
    const auto sequence = toInt(items[0]);
    if (!sequence || *sequence < 0) {
      fail(f, "telemetry sequence is not a number");
      return;
    }
    t.sequence = *sequence;
  }
  // Values read before a bad one stay in the list beside the error. Fewer than five are accepted.
  for (std::size_t i = 1; i < items.size() && i <= 5; ++i) {
    const auto value = toNumber(trimRight(items[i]));
    if (!value) {
      fail(f, "telemetry value is not a number");
      return;
    }
    t.analog.push_back(*value);
  }
  if (items.size() > 6) {
    const std::string_view bits = items[6].substr(0, 8);
    if (bits.size() != 8 || bits.find_first_not_of("01") != std::string_view::npos) {
      fail(f, "telemetry bits are not eight 0s and 1s");
      return;
    }
    t.digital = std::string(bits);
    // The comment runs to the end, commas and all.
    setComment(f, info.substr(static_cast<std::size_t>(bits.data() - info.data()) + 8));
  } else if (t.analog.size() < 5 && items.size() < 2) {
    fail(f, "telemetry has no values");
  }
}

// Nine characters leave room for six, a dash and a two-digit SSID. Lower case is accepted.
bool validCallsign(std::string_view s) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s) {
    if (!isAlnum(c) && c != '-') return false;
  }
  return true;
}

// Declared ahead because parseThirdParty and decode call each other.
AprsFields decode(std::string_view info, std::string_view destination, int depth);

void parseThirdParty(std::string_view info, AprsFields& f, int depth) {
  f.type = AprsType::kThirdParty;
  // Depths 0 to 2 are unwrapped and a frame at depth 3 is refused, which bounds the recursion
  // whatever the input nests.
  if (depth >= kMaxThirdPartyDepth) {
    fail(f, "third-party frames nested too deep");
    return;
  }
  const std::string_view inner = info.substr(1);
  const std::size_t colon = inner.find(':');
  const std::size_t gt = inner.find('>');
  // The '>' must come before the first ':', as a later one belongs to the inner text.
  if (colon == std::string_view::npos || gt == std::string_view::npos || gt > colon) {
    fail(f, "third-party header is not SOURCE>DESTINATION,PATH:");
    return;
  }
  auto tp = std::make_unique<AprsThirdParty>();
  tp->source = std::string(inner.substr(0, gt));
  const CommaList calls(inner.substr(gt + 1, colon - gt - 1));
  tp->destination = std::string(calls[0]);
  // At most nine calls: the destination and eight in the path.
  bool valid = validCallsign(tp->source) && validCallsign(tp->destination) && calls.size() <= 9;
  for (std::size_t i = 1; i < calls.size(); ++i) {
    std::string_view call = calls[i];
    // The star is removed only for the check; the path keeps it as sent.
    if (call.ends_with('*')) call.remove_suffix(1);
    valid = valid && validCallsign(call);
    tp->path.emplace_back(calls[i]);
  }
  if (!valid) {
    fail(f, "third-party header is not SOURCE>DESTINATION,PATH:");
    return;
  }
  // Mic-E needs the bare six characters, so the SSID is cut off here.
  const std::string_view innerDestination = calls[0].substr(0, calls[0].find('-'));
  // Errors of the inner frame stay in its own fields; the outer frame is still a valid third-party
  // one.
  tp->aprs = decode(inner.substr(colon + 1), innerDestination, depth + 1);
  f.thirdParty = std::move(tp);
}

void parseCapabilities(std::string_view info, AprsFields& f) {
  f.type = AprsType::kCapabilities;
  std::string_view rest = info.substr(1);
  // Each pass takes one item off rest, so the loop ends. Empty items are skipped, a name without
  // '=' gets an empty value, and a repeated name keeps its last value.
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view item = trimRight(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (item.starts_with(' ')) item.remove_prefix(1);
    if (item.empty()) continue;
    const std::size_t eq = item.find('=');
    f.capabilities[std::string(item.substr(0, eq))] =
        eq == std::string_view::npos ? std::string() : std::string(item.substr(eq + 1));
  }
}

// A general query: "?APRS?", "?IGATE?", "?WX?", maybe with a footprint.
void parseQuery(std::string_view info, AprsFields& f) {
  f.type = AprsType::kQuery;
  const std::size_t end = info.find('?', 1);
  if (end == std::string_view::npos || end == 1) {
    fail(f, "query is not ?NAME?");
    return;
  }
  f.query = std::string(info.substr(1, end - 1));
}

void parsePositionless(std::string_view info, AprsFields& f) {
  f.type = AprsType::kWeather;
  const std::string_view stamp = info.substr(1, 8);
  if (stamp.size() < 8 || !allDigits(stamp)) {
    fail(f, "weather time stamp is not MMDDHHMM");
    return;
  }
  f.timestamp = std::string(stamp);
  AprsWeather w;
  const std::string_view rest = info.substr(9);
  const std::size_t used = parseWeather(rest, w, true);
  if (!w.empty()) f.weather = w;
  // Fields sent as dots count as used, so a report of only unknown values is no error though it
  // has no weather attached.
  if (used == 0) {
    fail(f, "weather report has no fields");
    return;
  }
  setComment(f, rest.substr(used));
}

AprsFields decode(std::string_view info, std::string_view destination, int depth) {
  AprsFields f;
  while (!info.empty() && (info.back() == '\r' || info.back() == '\n')) info.remove_suffix(1);
  if (info.empty()) {
    fail(f, "empty information field");
    return f;
  }
  switch (info[0]) {
    case '!':
    case '=':
      f.type = AprsType::kPosition;
      f.messaging = info[0] == '=';
      parsePosition(info.substr(1), f);
      break;
    case '/':
    case '@':
      f.type = AprsType::kPosition;
      f.messaging = info[0] == '@';
      // The position starts at 8, after the type byte and the seven characters that parseTimestamp
      // has checked.
      if (parseTimestamp(info.substr(1), f)) parsePosition(info.substr(8), f);
      break;
    case '`':
    case '\'':
    case 0x1c:
    case 0x1d:
      f.type = AprsType::kPosition;
      parseMicE(info, destination, f);
      break;
    case '$':
      f.type = AprsType::kPosition;
      parseNmea(info, f);
      break;
    case ';':
      parseObject(info, f);
      break;
    case ')':
      parseItem(info, f);
      break;
    case ':':
      parseMessage(info, f);
      break;
    case '>':
      parseStatus(info, f);
      break;
    case '_':
      parsePositionless(info, f);
      break;
    case '}':
      parseThirdParty(info, f, depth);
      break;
    case '<':
      parseCapabilities(info, f);
      break;
    case '?':
      parseQuery(info, f);
      break;
    case 'T':
      // A 'T' without '#' is not telemetry and is searched for a position like any other text.
      if (info.starts_with("T#")) {
        parseTelemetry(info, f);
        break;
      }
      [[fallthrough]];
    default: {
      // A position may start anywhere in the first 40 characters, after a
      // text some trackers send first.
      // Only a whole position counts: other text may hold a '!' too.
      const std::size_t bang = info.substr(0, 40).find('!');
      if (bang != std::string_view::npos) {
        // Parsed into a separate object, so that a failed try leaves f as it was, of type kOther
        // and without an error.
        AprsFields p;
        p.type = AprsType::kPosition;
        p.messaging = false;
        if (parsePosition(info.substr(bang + 1), p) && !p.error) f = std::move(p);
      }
      break;
    }
  }
  // A weather symbol makes a position a weather report; an object keeps
  // its type with the weather beside.
  if (f.type == AprsType::kPosition && f.symbol && (*f.symbol)[1] == '_') f.type = AprsType::kWeather;
  return f;
}

}  // namespace

// Starts at depth 0. Only the Mic-E formats read the destination, so for the others its value does
// not matter.
AprsFields decodeAprs(std::string_view info, std::string_view destination) { return decode(info, destination, 0); }

}  // namespace quorvel
