#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/tcp_listener.h"

namespace quorvel {

// A pseudo-terminal that a client opens as if it were a serial TNC. This
// side is non-blocking. The client's side is also held open here, in raw
// mode, so that bytes pass through unchanged (no echo, no CR or LF mapping,
// whatever the client sets up) and this side never hangs up between two
// clients.
class PseudoTerminal {
 public:
  PseudoTerminal() = default;
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  ~PseudoTerminal() { close(); }

  // 0 or the errno value.
  int open();
  // The client's side: "/dev/pts/3".
  const std::string& name() const { return name_; }
  int fd() const { return master_; }

  Transfer read(std::uint8_t* data, std::size_t size);
  Transfer write(const std::uint8_t* data, std::size_t size);
  // Throws away what was written and no client has read.
  void discardUnread();
  // Bytes written that no client has read yet.
  std::size_t unread() const;
  void close();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
};

// A symbolic link at path to target. An existing symbolic link there is
// replaced; any other file is not touched (EEXIST). 0 or the errno value.
// Until removeLinkTo() the link is also removed when the console break ends
// the program (removePlacedLinks()).
int placeLink(const std::string& target, const std::string& path);
// Removes path if it is still a symbolic link to target.
void removeLinkTo(const std::string& target, const std::string& path);
// Removes every link that placeLink() made and removeLinkTo() did not, each
// only while it still points where it was placed to.
// Async-signal-safe: for a handler that ends the program at once, so that
// no link is left to a terminal that another program may get next.
void removePlacedLinks();

}  // namespace quorvel
