#pragma once

#include <cstdint>
#include <vector>

#include "output/client_server.h"

namespace quorvel {

// KISS over TCP: every good frame, without its FCS, to every client as one
// KISS data frame on the port of its channel. Receive only: what clients
// send is read and ignored, with one notice per client.
class KissServer final : public ClientServer {
 public:
  explicit KissServer(ConsoleLines& console) : ClientServer("KISS", console) {}

  void frameReceived(const Frame& frame) override;

 protected:
  // Every KISS client gets every frame without asking.
  void connected(std::size_t slot) override { subscribed(slot, true); }
  void received(std::size_t slot, std::span<const std::uint8_t> bytes) override;
  // One FEND, which KISS readers pass over: a peer that has closed answers
  // it with a reset, so its leaving is seen now, not at the next frame.
  void sendingEnded(std::size_t slot) override;

 private:
  std::vector<std::uint8_t> encoded_;
  bool portlessNoticed_ = false;
};

}  // namespace quorvel
