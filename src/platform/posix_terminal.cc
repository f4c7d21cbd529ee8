/*
 * Tells whether standard error is connected to a terminal.
 */
#include <unistd.h>

#include "platform/terminal.h"

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }
