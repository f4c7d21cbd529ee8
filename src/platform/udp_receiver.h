#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/wait_set.h"

namespace quorvel {

// A UDP port that datagrams are received on, bound to one address (the
// loopback unless told otherwise), waited for with a time limit so that the
// caller can look at a stop request or notice that a stream has paused.
class UdpReceiver {
 public:
  static constexpr std::size_t kMaxDatagram = 65536;  // more than any UDP payload

  UdpReceiver() = default;
  ~UdpReceiver() { close(); }
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  // "[ADDR:]PORT": a numeric IPv4 or bracketed IPv6 address or localhost,
  // 127.0.0.1 when none is given; port 0 takes any free one. False with
  // the reason in error when the text is not that.
  static bool parseEndpoint(const std::string& text, std::string& address, std::string& port, std::string& error);

  // Binds; false with error() set (the endpoint malformed, the port in use).
  bool open(const std::string& endpoint);
  void close();

  // Waits up to timeoutMs for a datagram and puts it in buffer (size at
  // least kMaxDatagram): its length; -1 when none came in the time (or a
  // signal interrupted the wait); -2 when the socket failed (error()).
  // service, when given, is served while the wait lasts.
  long receive(std::uint8_t* buffer, std::size_t size, int timeoutMs, IdleService* service = nullptr);

  // The address and port bound, "127.0.0.1:7355" ("[::1]:7355"); before
  // the bind (or when it failed), as asked for.
  const std::string& bound() const { return bound_; }
  const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& what, int error);

  int fd_ = -1;
  std::string bound_;
  std::string error_;
};

}  // namespace quorvel
