/*
 * Reports a closed standard error as no terminal, like a file.
 */
#include <unistd.h>

#include "platform/terminal.h"

namespace quorvel {

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace quorvel
