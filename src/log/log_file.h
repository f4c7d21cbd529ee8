#pragma once

#include <cstddef>

namespace quorvel {

// A destination for log bytes: a file, standard output, or a test's buffer.
// Each call returns 0, or the errno value of the failure.
class LogFile {
 public:
  virtual ~LogFile() = default;
  virtual int write(const char* data, std::size_t size) = 0;
  virtual int close() = 0;
  // What was written so far ends whole records (lines, line groups): a
  // write that fails later takes the file back to here, where it can (a
  // full disk leaves no half line behind).
  virtual void recordsEnd() {}
};

// The file system as the log's open rule sees it. The files handed out stay
// owned by the LogFiles object and are valid until it is destroyed.
class LogFiles {
 public:
  virtual ~LogFiles() = default;
  // True when the name is found as a file exactly as given; a directory does
  // not count.
  virtual bool exists(const char* name) = 0;
  // Open for writing at the end. Null on failure, with error set to errno.
  virtual LogFile* openAppend(const char* name, int& error) = 0;
  // Create new and empty. Null on failure, with error set to errno.
  virtual LogFile* create(const char* name, int& error) = 0;
  // The console device ("con"): standard output.
  virtual LogFile* console() = 0;
};

// The real file system and standard output.
LogFiles& posixLogFiles();

}  // namespace quorvel
