#pragma once

#include <string>

namespace quorvel {

// A shared library opened at run time, for the libraries only some inputs
// and outputs need (libsndfile for audio files, libasound for a sound card,
// libpcap for the capture file): a run that does not use them does not pay
// the dynamic loader for them and for all they pull in. The library stays
// loaded for the rest of the process, so the functions bound from it stay
// good after this object is gone.
class SharedLibrary {
 public:
  // soname: the library's run-time name, e.g. "libpcap.so.0.8". False, with
  // error() set ("libpcap.so.0.8: cannot open shared object file: ..."),
  // when it cannot be loaded.
  bool open(const char* soname);

  // Binds function to the library's function of that name. False, with
  // error() set, when the library has none.
  template <typename Function>
  bool bind(const char* name, Function*& function) {
    void* address = symbol(name);
    // POSIX guarantees that a function's address survives the round trip
    // through void*.
    function = reinterpret_cast<Function*>(address);
    return address != nullptr;
  }

  const std::string& error() const { return error_; }

 private:
  void* symbol(const char* name);

  void* handle_ = nullptr;
  std::string soname_;
  std::string error_;
};

}  // namespace quorvel
