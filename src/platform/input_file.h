#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/wait_set.h"

namespace quorvel {

// A named input opened for reading at once, also a FIFO that no writer has
// opened yet (which a plain open waits for, with nothing served meanwhile):
// its descriptor stays non-blocking, and readWhenReady() waits for it. nullptr
// with error set when it cannot be opened.
std::FILE* openInputStream(const std::string& name, int& error);

// For a stream that cannot seek (a pipe, a FIFO, a terminal): sleeps until a
// read will not block, serving service's descriptors (when there is one)
// meanwhile, then reads what is there, up to size bytes. As read(2): the
// count, 0 at the end, -1 with error set (EINTR when a signal handler ran).
long readWhenReady(int fd, void* data, std::size_t size, IdleService* service, int& error);

// A file or standard input read in blocks, returning what is there: a read
// from a pipe or a terminal hands over the bytes that have arrived rather
// than waiting for a full block, so a live input is decoded as it comes.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // "-" is standard input. Returns 0 or the errno value; a directory is
  // refused with EISDIR.
  int open(const std::string& name);
  // Up to size bytes into data; 0 at the end of the input. -1 on failure,
  // with error set (EINTR when a signal interrupted a wait).
  long read(char* data, std::size_t size, int& error);
  // Sleeps until a read would not block, serving service's descriptors
  // meanwhile. 0, or the errno value (EINTR when a signal handler ran).
  int waitReadable(IdleService& service);
  // A named regular file, which has an end to be read to (not standard
  // input, a FIFO or a device, which are live).
  bool regular() const { return regular_; }

 private:
  int fd_ = -1;
  bool owned_ = false;
  bool regular_ = false;
  bool fifo_ = false;  // opened non-blocking
};

}  // namespace quorvel
