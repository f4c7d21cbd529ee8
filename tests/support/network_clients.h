#pragma once

// Clients for the tests of the network outputs: a TCP client the test drives
// byte by byte, AGW messages, and a free port.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace network_clients {

using Bytes = std::vector<std::uint8_t>;

// A port that was free a moment ago: the kernel's pick for port 0 (type:
// SOCK_STREAM or SOCK_DGRAM).
inline std::uint16_t freePort(int type = SOCK_STREAM) {
  const int fd = ::socket(AF_INET, type, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(fd);
  return ntohs(addr.sin_port);
}

inline std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A TCP client on 127.0.0.1 that the test drives byte by byte.
class Client {
 public:
  // receiveBuffer: a small socket buffer makes a client that never reads
  // fill up soon.
  explicit Client(std::uint16_t port, int receiveBuffer = 0) {
    // Not inherited by the clients started later, so that close() ends it.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { close(); }
  bool connected() const { return connected_; }
  void send(const Bytes& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // The half close of a client that only watches: it sends no more.
  void shutdownSending() { ::shutdown(fd_, SHUT_WR); }
  // The connection was closed or reset by the server (within timeoutMs).
  bool closedByPeer(int timeoutMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      std::uint8_t buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
      received_.insert(received_.end(), buffer, buffer + n);
    }
    return false;
  }
  // Reads until received() holds at least size bytes or timeoutMs passes.
  bool receiveAtLeast(std::size_t size, int timeoutMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (received_.size() < size && std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      std::uint8_t buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received_.insert(received_.end(), buffer, buffer + n);
    }
    return received_.size() >= size;
  }
  const Bytes& received() const { return received_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  Bytes received_;
};

// An AGW message: the 36-byte header and the data.
inline Bytes agwMessage(char kind, std::string_view callFrom = "", Bytes data = {}, std::uint32_t dataLength = 0) {
  Bytes m(36, 0);
  m[4] = static_cast<std::uint8_t>(kind);
  for (std::size_t i = 0; i < callFrom.size(); ++i) m[8 + i] = static_cast<std::uint8_t>(callFrom[i]);
  const std::uint32_t length = dataLength != 0 ? dataLength : static_cast<std::uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) m[28 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  m.insert(m.end(), data.begin(), data.end());
  return m;
}

struct AgwReply {
  char kind;
  std::string callFrom;
  Bytes data;
};

// The messages in a stream of AGW bytes, as far as they are whole.
inline std::vector<AgwReply> agwReplies(const Bytes& stream) {
  std::vector<AgwReply> out;
  for (std::size_t at = 0; at + 36 <= stream.size();) {
    const std::uint32_t length = stream[at + 28] | stream[at + 29] << 8 | stream[at + 30] << 16 |
                                 static_cast<std::uint32_t>(stream[at + 31]) << 24;
    if (at + 36 + length > stream.size()) break;
    AgwReply r{static_cast<char>(stream[at + 4]), "",
               Bytes(stream.begin() + at + 36, stream.begin() + at + 36 + length)};
    for (std::size_t i = 8; i < 18 && stream[at + i] != 0; ++i) r.callFrom += static_cast<char>(stream[at + i]);
    out.push_back(r);
    at += 36 + length;
  }
  return out;
}

}  // namespace network_clients
