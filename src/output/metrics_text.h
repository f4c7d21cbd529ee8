#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output/run_status.h"

namespace quorvel {

// What GET /metrics shows, in one snapshot.
struct WebMetrics {
  struct Channel {
    ChannelStatus status;
    std::int64_t bitsRepaired = 0;  // summed over the channel's repaired frames
  };
  std::vector<Channel> channels;
  std::uint64_t overloads = 0;
  std::uint64_t lostTransitions = 0;
  // Clients connected to each network output now.
  std::size_t kissClients = 0;
  std::size_t agwClients = 0;
  std::size_t pageClients = 0;
  double uptimeSeconds = 0.0;
  std::string version;
};

// The snapshot in the Prometheus text exposition format (version 0.0.4):
// each metric family with its HELP and TYPE lines, labels quoted, the level
// gauges left out for a channel without audio.
void appendMetrics(std::string& out, const WebMetrics& metrics);

}  // namespace quorvel
