#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

namespace quorvel {

// What a program's command line asks for.
struct CommandLine {
  enum class Action : std::uint8_t { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;
  std::string text;  // the help or version text, or what was wrong
};

// The conventions every program's command line keeps, on top of what the
// library does anyway ("--" ends the options, combined short flags, values
// next or after "="): -h and --help, --version, one usage-error line. Call
// once on a fresh App before adding the program's options.
void addConventions(CLI::App& app, std::string_view version);

// A check of a numeric option's value: a number (integer or not, as the
// option takes) from min to max inclusive. Unlike CLI::Range it says when a
// value is not a number at all, and it refuses nan, which every comparison
// lets through.
CLI::Validator inRange(double min, double max);

// Parses; options bound to variables are set as they are read.
CommandLine parseCommandLine(CLI::App& app, int argc, const char* const* argv);

// A usage error of program: what was wrong and where help is.
std::string usageLine(std::string_view program, std::string_view error);

// For a program's main: the help or the version on stdout (0, or 1 when it
// cannot be written), a usage error as one line on stderr (2). -1 for kRun.
int answerCommandLine(const CommandLine& line, std::string_view program);

}  // namespace quorvel
