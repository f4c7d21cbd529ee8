#include "platform/shared_library.h"

#include <dlfcn.h>

namespace quorvel {

bool SharedLibrary::open(const char* soname) {
  soname_ = soname;
  error_.clear();
  // Bound now, not at each function's first call, so a library that lacks
  // one fails here and not inside the receive loop.
  handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = dlerror();
    error_ = reason != nullptr ? reason : soname_ + ": cannot be loaded";
    return false;
  }
  return true;
}

void* SharedLibrary::symbol(const char* name) {
  if (handle_ == nullptr) {
    if (error_.empty()) error_ = soname_ + ": not loaded";
    return nullptr;
  }
  dlerror();
  void* address = dlsym(handle_, name);
  if (address == nullptr) error_ = soname_ + ": no function " + name;
  return address;
}

}  // namespace quorvel
