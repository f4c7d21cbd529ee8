#include "platform/path_kind.h"

#include <sys/stat.h>

namespace quorvel {

PathKind pathKind(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return PathKind::kAbsent;
  if (S_ISREG(info.st_mode)) return PathKind::kRegular;
  if (S_ISDIR(info.st_mode)) return PathKind::kDirectory;
  struct stat null {};
  if (S_ISCHR(info.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
      info.st_rdev == null.st_rdev) {
    return PathKind::kNullDevice;
  }
  return PathKind::kOther;
}

}  // namespace quorvel
