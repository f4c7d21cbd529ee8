/*
 * Sets up a CLI11 parser with shared help and version conventions, and turns its outcome into text
 * and an exit status. The parser's exceptions end in parseCommandLine, which folds them into a
 * CommandLine, and answerCommandLine then prints that and picks the status. The conventions must
 * be added before parsing, since the formatter and both flags belong to the App.
 */
#include "cli/command_line.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace quorvel {

namespace {

// The usage line first, as GNU tools print it, then what the program does.
class UsageFirst final : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    if (mode == CLI::AppFormatMode::Sub) return CLI::Formatter::make_help(app, name, mode);
    return make_usage(app, name) + make_description(app) + make_positionals(app) + make_groups(app, mode) + "\n" +
           make_footer(app);
  }

  // "-m, --mode" as GNU tools write it (and help2man reads it), not "-m,--mode".
  std::string make_option_name(const CLI::Option* option, bool is_positional) const override {
    std::string names = CLI::Formatter::make_option_name(option, is_positional);
    if (is_positional) return names;
    // The search resumes two past the comma, behind the blank just inserted: "-m,--mode" has its
    // comma at 2, gets the blank at 3 and is searched again from 4.
    for (std::size_t at = names.find(','); at != std::string::npos; at = names.find(',', at + 2)) {
      names.insert(at + 1, " ");
    }
    return names;
  }
};

}  // namespace

void addConventions(CLI::App& app, std::string_view version) {
  // Installed before the width and labels below, which are set on whichever formatter the App
  // holds.
  app.formatter(std::make_shared<UsageFirst>());
  app.set_version_flag("--version", std::string(app.get_name()) + " " + std::string(version),
                       "show the version and exit");
  app.set_help_flag("-h,--help", "show this text and exit");
  app.get_formatter()->column_width(28);
  app.get_formatter()->label("OPTIONS", "options");
  app.get_formatter()->label("REQUIRED", "required");
}

// Without an exception the action stays kRun and the text empty. The help and version exceptions
// derive from ParseError, so their handlers have to come first.
CommandLine parseCommandLine(CLI::App& app, int argc, const char* const* argv) {
  CommandLine line;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    line.action = CommandLine::Action::kHelp;
    line.text = app.help();
  } catch (const CLI::CallForVersion& version) {
    line.action = CommandLine::Action::kVersion;
    line.text = std::string(version.what()) + "\n";
  } catch (const CLI::ParseError& error) {
    line.action = CommandLine::Action::kUsageError;
    line.text = error.what();
    // A key of a configuration file that is no option: said so, with the
    // file, rather than as the parser's "not able to parse".
    constexpr std::string_view kUnknownKey = "INI was not able to parse ";
    const CLI::Option* config = app.get_config_ptr();
    if (line.text.starts_with(kUnknownKey) && config != nullptr && !config->results().empty()) {
      std::string key = line.text.substr(kUnknownKey.size());
      // An unknown section arrives as its name with ".++" behind it: "radio.++" is shown as
      // "[radio]".
      if (key.ends_with(".++")) key = "[" + key.substr(0, key.size() - 3) + "]";
      line.text = config->results().back() + ": " + key +
                  " is not an option (each key is a long option without its --, at the top of the file)";
    }
  }
  return line;
}

CLI::Validator inRange(double min, double max) {
  const auto text = [](double v) {
    std::ostringstream out;
    out << v;
    return out.str();
  };
  // The lambda copies the bounds and the formatter, as the validator outlives this call. An empty
  // string means accepted; with 0 to 10, "10" passes and "10.5" is refused.
  return CLI::Validator(
      [=](std::string& input) {
        double value = 0.0;
        if (!CLI::detail::lexical_cast(input, value)) return "Value " + input + " is not a number";
        if (std::isnan(value) || value < min || value > max) {
          return "Value " + input + " not in range " + text(min) + " to " + text(max);
        }
        return std::string();
      },
      "", "");
}

std::string usageLine(std::string_view program, std::string_view error) {
  return std::string(program) + ": " + std::string(error) + " (see " + std::string(program) + " --help)";
}

int answerCommandLine(const CommandLine& line, std::string_view program) {
  switch (line.action) {
    case CommandLine::Action::kRun:
      return -1;
    case CommandLine::Action::kHelp:
    case CommandLine::Action::kVersion:
      std::fwrite(line.text.data(), 1, line.text.size(), stdout);
      // Output may sit in the buffer until here, so a write error can first show in the flush.
      return std::fflush(stdout) == 0 ? 0 : 1;
    case CommandLine::Action::kUsageError:
      break;
  }
  const std::string text = usageLine(program, line.text) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  return 2;
}

}  // namespace quorvel
