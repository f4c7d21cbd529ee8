#pragma once

// Stand-ins for the platform edge: a fixed clock and a log file system in
// memory, so that log output can be compared byte for byte.

#include <cerrno>
#include <map>
#include <memory>
#include <string>

#include "log/clock.h"
#include "log/log_file.h"

namespace quorvel {

class FixedClock : public Clock {
 public:
  CalendarDate today{1994, 3, 5};
  TimeOfDay now{14, 3, 27};
  CalendarDate date() override { return today; }
  TimeOfDay timeOfDay() override { return now; }
};

class MemoryLogFile : public LogFile {
 public:
  std::string text;
  int failWith = 0;  // errno to report on every write, 0 for none
  bool closed = false;
  int write(const char* data, std::size_t size) override {
    if (failWith != 0) return failWith;
    text.append(data, size);
    return 0;
  }
  int close() override {
    closed = true;
    return 0;
  }
};

// Files by name; a name listed in directories is a directory.
class MemoryLogFiles : public LogFiles {
 public:
  std::map<std::string, std::unique_ptr<MemoryLogFile>> files;
  std::map<std::string, bool> directories;
  MemoryLogFile consoleFile;
  int createError = 0;  // errno for create, 0 for success

  MemoryLogFile& file(const std::string& name) {
    auto& slot = files[name];
    if (!slot) slot = std::make_unique<MemoryLogFile>();
    return *slot;
  }
  bool exists(const char* name) override { return files.count(name) != 0 && directories.count(name) == 0; }
  LogFile* openAppend(const char* name, int&) override { return &file(name); }
  LogFile* create(const char* name, int& error) override {
    if (directories.count(name) != 0) {
      error = EISDIR;
      return nullptr;
    }
    if (createError != 0) {
      error = createError;
      return nullptr;
    }
    MemoryLogFile& f = file(name);
    f.text.clear();
    return &f;
  }
  LogFile* console() override { return &consoleFile; }
};

}  // namespace quorvel
