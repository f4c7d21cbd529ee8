#pragma once

#include <string>

namespace quorvel {

// What a path names now: nothing, a regular file, the null device (whatever
// its name: /dev/null or a link to it), a directory, or something else
// (another device, a FIFO, a socket).
enum class PathKind { kAbsent, kRegular, kNullDevice, kDirectory, kOther };
PathKind pathKind(const std::string& path);

}  // namespace quorvel
