#pragma once

namespace quorvel {

// Whether standard error is a terminal: progress lines are shown only there.
bool stderrIsTerminal();

}  // namespace quorvel
