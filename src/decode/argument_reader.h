#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reads a tool's command line in order: short options with the value next
// or attached (-m 3, -m3), long ones with the value next or after "="
// (--mode 3, --mode=3), and plain arguments.
class ArgumentReader {
 public:
  ArgumentReader(int argc, const char* const* argv) : args_(argv + 1, argv + argc) {}

  bool atEnd() const { return next_ == args_.size(); }
  std::string_view peek() const { return args_[next_]; }
  std::string_view take() { return args_[next_++]; }

  // The next argument is the option (shortName may be empty): consumed.
  bool flag(std::string_view shortName, std::string_view longName);
  // The next argument is the option: consumed with its value. A missing
  // value sets error ("--mode needs a value").
  bool option(std::string_view shortName, std::string_view longName, std::string& value,
              std::string& error);

 private:
  std::vector<std::string_view> args_;
  std::size_t next_ = 0;
};

// Whole-string decimal numbers within a range; nothing for anything else.
std::optional<std::int64_t> parseInteger(std::string_view text, std::int64_t min, std::int64_t max);
std::optional<double> parseReal(std::string_view text, double min, double max);
