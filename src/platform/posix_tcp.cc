#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/tcp_listener.h"

namespace quorvel {

namespace {

// Fills addr from a numeric address; false when it is not one.
bool socketAddress(const std::string& text, std::uint16_t port, sockaddr_storage& addr, socklen_t& length) {
  std::memset(&addr, 0, sizeof addr);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof *v4;
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof *v6;
    return true;
  }
  return false;
}

std::string peerName(const sockaddr_storage& addr) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (addr.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
  }
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&addr);
  ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
  return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
}

Transfer result(ssize_t n, bool reading) {
  Transfer t;
  if (n > 0) {
    t.bytes = static_cast<std::size_t>(n);
  } else if (n == 0) {
    // A read of 0 is the peer's close; a write of 0 bytes does not happen
    // for a non-empty buffer, but is taken as nothing sent.
    t.ended = reading;
    t.wouldBlock = !reading;
  } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    t.wouldBlock = true;
  } else {
    t.ended = true;
    t.error = errno;
  }
  return t;
}

}  // namespace

TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), peer_(std::move(other.peer_)) {}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    peer_ = std::move(other.peer_);
  }
  return *this;
}

int TcpConnection::limitSendBuffer(int bytes) {
  return ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0 ? 0 : errno;
}

Transfer TcpConnection::receive(std::uint8_t* data, std::size_t size) {
  return result(::recv(fd_, data, size, 0), true);
}

Transfer TcpConnection::send(const std::uint8_t* data, std::size_t size) {
  return result(::send(fd_, data, size, MSG_NOSIGNAL), false);
}

void TcpConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int TcpListener::open(const std::string& address, std::uint16_t port) {
  close();
  sockaddr_storage addr{};
  socklen_t length = 0;
  if (!socketAddress(address, port, addr, length)) return EINVAL;
  const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  // Lets a new run listen while connections of the last one linger in
  // TIME_WAIT; a port that another socket listens on is still refused.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0 || ::listen(fd, 16) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  fd_ = fd;
  return 0;
}

int TcpListener::accept(TcpConnection& out) {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&addr), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return errno == EWOULDBLOCK ? EAGAIN : errno;
  // Each write is a whole frame or more: send it now rather than wait for
  // the next one.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // A peer that vanished without closing (a machine switched off, a link
  // gone) is found after some three minutes of silence rather than never.
  const int idleSeconds = 120;
  const int intervalSeconds = 15;
  const int probes = 4;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  out.close();
  out.fd_ = fd;
  out.peer_ = peerName(addr);
  return 0;
}

int TcpListener::release() { return std::exchange(fd_, -1); }

std::string socketPeer(int fd) {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return "?";
  return peerName(addr);
}

void shutdownSocket(int fd) { ::shutdown(fd, SHUT_RDWR); }

int limitSocketSendBuffer(int fd, int bytes) {
  return ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0 ? 0 : errno;
}

void TcpListener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool isNumericAddress(const std::string& text) {
  sockaddr_storage addr{};
  socklen_t length = 0;
  return socketAddress(text, 0, addr, length);
}

}  // namespace quorvel
