/*
 * Checks an endpoint text, binds a datagram socket to it and receives one datagram per call.
 * open() goes through parseEndpoint(), so only numeric addresses reach getaddrinfo(). Failures
 * after that go through fail(), which records the reason and closes the socket; receive() then
 * returns -2 until open() succeeds again. Timeouts and interruptions leave the socket open.
 */
#include "platform/udp_receiver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel {

bool UdpReceiver::parseEndpoint(const std::string& text, std::string& address, std::string& port, std::string& error) {
  address = "127.0.0.1";
  port = text;
  // The last colon splits off the port: "[::1]:7355" gives "[::1]" and "7355", and the brackets
  // come off below. A bare "::1" would split into ":" and "1", and the colon left in the address
  // gives it away.
  if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
    address = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
      address = address.substr(1, address.size() - 2);
    } else if (address.find(':') != std::string::npos) {
      error = "'" + text + "': an IPv6 address goes in brackets, [::1]:7355";
      return false;
    }
    // The one name taken: anything else would be a look-up from outside.
    if (address == "localhost") address = "127.0.0.1";
  }
  // At most five digits reach std::stoi, so it cannot throw: "99999" converts and is refused by
  // the range check, "100000" by its length.
  const bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || std::stoi(port) > 65535) {
    error = "'" + text + "' is not [ADDR:]PORT with a port from 0 to 65535";
    return false;
  }
  // Only the success of the conversion counts. An in6_addr has room for either family, as an IPv4
  // address needs just 4 of its 16 bytes.
  in6_addr probe{};
  if (inet_pton(AF_INET, address.c_str(), &probe) != 1 && inet_pton(AF_INET6, address.c_str(), &probe) != 1) {
    error = "'" + text + "': " + address + " is not a numeric IPv4 or IPv6 address";
    return false;
  }
  return true;
}

// Takes the errno value as an argument, since close() may change errno. With error 0, what is
// already the whole message. It returns false so that open() can return its result directly.
bool UdpReceiver::fail(const std::string& what, int error) {
  error_ = what;
  if (error != 0) {
    error_ += ": ";
    error_ += std::strerror(error);
  }
  close();
  return false;
}

bool UdpReceiver::open(const std::string& endpoint) {
  close();
  error_.clear();
  std::string address;
  std::string port;
  std::string reason;
  bound_ = endpoint;
  if (!parseEndpoint(endpoint, address, port, reason)) return fail(reason, 0);
  // An IPv6 address gets back the brackets that parseEndpoint() took off, so that its colons stay
  // apart from the port's.
  bound_ = (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" + port;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int error = getaddrinfo(address.c_str(), port.c_str(), &hints, &found); error != 0) {
    return fail(std::string("cannot use the address: ") + gai_strerror(error), 0);
  }
  fd_ = ::socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    const int error = errno;
    freeaddrinfo(found);
    return fail("cannot open a socket", error);
  }
  // Room for bursts while the decoder works on a block; the kernel caps it.
  const int room = 1 << 20;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  const int bound = ::bind(fd_, found->ai_addr, found->ai_addrlen);
  // Saved before freeaddrinfo(), which may overwrite errno.
  const int bindError = errno;
  freeaddrinfo(found);
  if (bound != 0) return fail("cannot bind to the port", bindError);
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  // Asks the socket itself, because with port 0 the kernel has only now chosen the port.
  getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
  char text[INET6_ADDRSTRLEN] = {};
  if (local.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&local);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    bound_ = "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
  } else {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&local);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    bound_ = std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
  }
  return true;
}

void UdpReceiver::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

long UdpReceiver::receive(std::uint8_t* buffer, std::size_t size, int timeoutMs, IdleService* service) {
  if (fd_ < 0) return -2;
  WaitSet set;
  set.add(fd_);
  if (const int error = waitServing(set, service, timeoutMs); error != 0) {
    if (error == EINTR) return -1;
    fail("cannot wait for datagrams", error);
    return -2;
  }
  if (!set.readable(0)) return -1;
  // The socket is a blocking one, and poll() can report a datagram that the kernel then discards.
  // MSG_DONTWAIT turns that case into EAGAIN, thus -1, rather than a sleep past the time limit.
  const ssize_t n = ::recv(fd_, buffer, size, MSG_DONTWAIT);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    fail("cannot receive", errno);
    return -2;
  }
  // 0 is an empty datagram, not an end of the stream.
  return static_cast<long>(n);
}

}  // namespace quorvel
