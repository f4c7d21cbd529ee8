#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "log/clock.h"
#include "output/agw_message.h"
#include "output/client_server.h"

namespace quorvel {

// The receive side of the AGW TCP interface. Answered: the version ('R'),
// the ports ('G'), a port's capabilities ('g') and a callsign registration
// ('X'). A client that sent 'k' gets every good frame as 'K' (the KISS
// command byte, then the frame without FCS); one that sent 'm' gets it as a
// monitor line ('I', 'S' or 'U'); a second 'k' or 'm' turns that off.
// Everything else is read and ignored, with one notice per client; a header
// that announces more than agw::kMaxDataLength bytes drops the client.
// There is one radio port: the channel of the receiver.
class AgwServer final : public ClientServer {
 public:
  // clock: the time of day in monitor lines.
  AgwServer(ConsoleLines& console, Clock& clock) : ClientServer("AGW", console), clock_(clock) {}

  void frameReceived(const Frame& frame) override;

 protected:
  void connected(std::size_t slot) override { agwClients_[slot] = Client{}; }
  void received(std::size_t slot, std::span<const std::uint8_t> bytes) override;

 private:
  struct Client {
    agw::RequestReader reader;
    bool raw = false;
    bool monitor = false;
  };
  using Steady = std::chrono::steady_clock;
  // Frame bytes per 10 s for the last two minutes, for the 'g' answer.
  static constexpr std::size_t kByteBuckets = 12;

  void answer(std::size_t slot, const agw::Header& request);
  void reply(std::size_t slot, const agw::Header& header, std::span<const std::uint8_t> data);
  void toClients(bool Client::*wants, std::span<const std::uint8_t> message);
  std::uint32_t bytesInTwoMinutes(Steady::time_point now);

  Clock& clock_;
  std::array<Client, kMaxClients> agwClients_{};
  std::array<std::uint32_t, kByteBuckets> bytes_{};
  Steady::time_point bucketStart_ = Steady::now();
  std::vector<std::uint8_t> message_;
};

}  // namespace quorvel
