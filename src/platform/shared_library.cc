#include "platform/shared_library.h"

#include <dlfcn.h>

namespace quorvel {

bool SharedLibrary::open(const char* soname) {
  soname_ = soname;
  error_.clear();
  // The functions asked for are bound by bind(), which fails for one the
  // library lacks; the library's own calls bind lazily, as at start-up.
  handle_ = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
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
