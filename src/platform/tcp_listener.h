#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel {

// What one read or write on a non-blocking descriptor came to: bytes moved,
// or why none were.
struct Transfer {
  std::size_t bytes = 0;
  bool wouldBlock = false;  // nothing now: wait until it is ready
  bool ended = false;       // the other side closed or the connection broke
  int error = 0;            // errno of the failure that ended it, 0 at a close
};

// One accepted TCP connection, non-blocking. Writes never raise SIGPIPE: a
// client that left is a Transfer that ended.
class TcpConnection {
 public:
  TcpConnection() = default;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;
  TcpConnection(TcpConnection&& other) noexcept;
  TcpConnection& operator=(TcpConnection&& other) noexcept;
  ~TcpConnection() { close(); }

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // "127.0.0.1:40312" or "[::1]:40312".
  const std::string& peer() const { return peer_; }

  // Caps what the system buffers for sending (it would otherwise grow to
  // megabytes for a peer that does not read). 0 or the errno value.
  int limitSendBuffer(int bytes);
  Transfer receive(std::uint8_t* data, std::size_t size);
  Transfer send(const std::uint8_t* data, std::size_t size);
  void close();

 private:
  friend class TcpListener;
  int fd_ = -1;
  std::string peer_;
};

// A listening TCP socket, non-blocking, on one address of this machine.
class TcpListener {
 public:
  TcpListener() = default;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  ~TcpListener() { close(); }

  // address: an IPv4 or IPv6 literal ("127.0.0.1", "::", ...). 0 or the
  // errno value (EADDRINUSE when another program listens there; EINVAL for
  // an address that is not a literal).
  int open(const std::string& address, std::uint16_t port);
  int fd() const { return fd_; }
  // 0 with out holding a new connection, EAGAIN when none waits, or the
  // errno value of a failed accept.
  int accept(TcpConnection& out);
  // Hands the socket over to a server that serves it itself: the caller
  // closes it from then on; -1 when none is open.
  int release();
  void close();

 private:
  int fd_ = -1;
};

// For a connection that a server library accepted: its peer as peer()
// says it ("127.0.0.1:40312"), and a shutdown of both directions, which
// makes the library's next read or write on it fail and close it.
std::string socketPeer(int fd);
void shutdownSocket(int fd);
// As TcpConnection::limitSendBuffer. 0 or the errno value.
int limitSocketSendBuffer(int fd, int bytes);

// An IPv4 or IPv6 address written as numbers, which open() takes.
bool isNumericAddress(const std::string& text);

}  // namespace quorvel
