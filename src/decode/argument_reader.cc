/*
 * Matches the argument at next_ against one option at a time and moves past it only on a match, so
 * a caller can try its options in turn. The number parsers accept a text only when all of it is a
 * number within the range.
 */
#include "decode/argument_reader.h"

#include <charconv>
#include <cmath>

bool ArgumentReader::flag(std::string_view shortName, std::string_view longName) {
  if (atEnd()) return false;
  const std::string_view arg = peek();
  if ((!shortName.empty() && arg == shortName) || arg == longName) {
    ++next_;
    return true;
  }
  return false;
}

bool ArgumentReader::option(std::string_view shortName, std::string_view longName,
                            std::string& value, std::string& error) {
  if (atEnd()) return false;
  const std::string_view arg = peek();
  if ((!shortName.empty() && arg == shortName) || arg == longName) {
    ++next_;
    // The next argument is taken whatever it looks like: "-m --x" yields "--x". A missing value
    // still returns true, so the caller must look at error.
    if (atEnd()) {
      error = std::string(arg) + " needs a value";
    } else {
      value = std::string(take());
    }
    return true;
  }
  // "--mode=" matches too, with an empty value and no error.
  if (arg.size() > longName.size() && arg.starts_with(longName) && arg[longName.size()] == '=') {
    ++next_;
    value = std::string(arg.substr(longName.size() + 1));
    return true;
  }
  if (!shortName.empty() && arg.size() > shortName.size() && arg.starts_with(shortName) &&
      !arg.starts_with("--")) {
    ++next_;
    value = std::string(arg.substr(shortName.size()));
    return true;
  }
  return false;
}

std::optional<std::int64_t> parseInteger(std::string_view text, std::int64_t min, std::int64_t max) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // "12x" stops short of end, and a number too large for 64 bits sets ec.
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> parseReal(std::string_view text, double min, double max) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars also reads "inf" and "nan"; a NaN would pass both range tests, since comparisons
  // with it are false.
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value) || value < min ||
      value > max) {
    return std::nullopt;
  }
  return value;
}
