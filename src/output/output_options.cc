#include "output/output_options.h"

void addOutputOptions(CLI::App& app, OutputOptions& options) {
  static_cast<void>(app);
  static_cast<void>(options);
}
