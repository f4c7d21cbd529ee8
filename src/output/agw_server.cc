#include "output/agw_server.h"

#include "output/ax25_header.h"
#include "output/kiss_frame.h"

namespace quorvel {

namespace {

// The version answered: the one AGW clients know from the Windows program.
constexpr std::uint32_t kMajorVersion = 2005;
constexpr std::uint32_t kMinorVersion = 127;
constexpr std::string_view kPorts = "1;Port1 Quorvel, receive only;";
constexpr auto kBucket = std::chrono::seconds(10);

}  // namespace

// bytes_[0] is the current bucket and higher indices are older. After 25 s two buckets are moved
// in and bucketStart_ advances by 20 s, so the remaining 5 s still count towards the next move.
std::uint32_t AgwServer::bytesInTwoMinutes(Steady::time_point now) {
  // Moves the buckets on to now: the oldest fall out.
  for (int moved = 0; now - bucketStart_ >= kBucket && moved < static_cast<int>(kByteBuckets); ++moved) {
    for (std::size_t i = kByteBuckets - 1; i > 0; --i) bytes_[i] = bytes_[i - 1];
    bytes_[0] = 0;
    bucketStart_ += kBucket;
  }
  // Still behind after twelve moves means that every bucket is empty. After a pause of 300 s, say,
  // counting restarts at now instead of catching up 10 s at a time.
  if (now - bucketStart_ >= kBucket) bucketStart_ = now;
  std::uint32_t sum = 0;
  for (const std::uint32_t b : bytes_) sum += b;
  return sum;
}

void AgwServer::received(std::size_t slot, std::span<const std::uint8_t> bytes) {
  while (isConnected(slot)) {
    switch (agwClients_[slot].reader.next(bytes)) {
      case agw::RequestReader::Step::kMore:
        return;
      case agw::RequestReader::Step::kTooLong:
        drop(slot, "dropped: a request announced " + std::to_string(agwClients_[slot].reader.header().dataLength) +
                       " data bytes (at most " + std::to_string(agw::kMaxDataLength) + ")");
        return;
      case agw::RequestReader::Step::kRequest:
        answer(slot, agwClients_[slot].reader.header());
        break;
    }
  }
}

void AgwServer::answer(std::size_t slot, const agw::Header& request) {
  Client& c = agwClients_[slot];
  std::vector<std::uint8_t> data;
  switch (request.kind) {
    case 'R':
      agw::appendLe32(kMajorVersion, data);
      agw::appendLe32(kMinorVersion, data);
      reply(slot, {0, 'R', 0, "", "", 0}, data);
      return;
    case 'G':
      // Text, NUL-terminated as clients written in C expect.
      data.assign(kPorts.begin(), kPorts.end());
      data.push_back(0);
      reply(slot, {0, 'G', 0, "", "", 0}, data);
      return;
    case 'g':
      // Baud rate code 0 (1200), traffic level 0xFF (not updated), TX delay,
      // TX tail, persistence, slot time, max frames and connections 0: this
      // receiver sends nothing. Then the frame bytes of the last 2 minutes.
      data = {0, 0xFF, 0, 0, 0, 0, 0, 0};
      agw::appendLe32(bytesInTwoMinutes(Steady::now()), data);
      reply(slot, {request.port, 'g', 0, "", "", 0}, data);
      return;
    case 'X':
      data = {1};
      reply(slot, {request.port, 'X', 0, request.callFrom, "", 0}, data);
      return;
    case 'k':
      c.raw = !c.raw;
      subscribed(slot, c.raw || c.monitor);
      return;
    case 'm':
      c.monitor = !c.monitor;
      subscribed(slot, c.raw || c.monitor);
      return;
    default: {
      const auto kind = static_cast<unsigned char>(request.kind);
      std::string name =
          kind > ' ' && kind < 0x7F ? std::string("'") + request.kind + "'" : "0x" + std::to_string(kind);
      noticeOnce(slot, "sent a request of kind " + name + ", which is ignored: this receiver does not transmit");
      return;
    }
  }
}

void AgwServer::reply(std::size_t slot, const agw::Header& header, std::span<const std::uint8_t> data) {
  message_.clear();
  agw::appendMessage(header, data, message_);
  send(slot, message_);
}

void AgwServer::toClients(bool Client::*wants, std::span<const std::uint8_t> message) {
  for (std::size_t slot = 0; slot < kMaxClients; ++slot) {
    // A slot's flags stay set after its client leaves, until connected() resets them, so
    // isConnected() has to be tested as well.
    if (isConnected(slot) && agwClients_[slot].*wants) send(slot, message);
  }
}

void AgwServer::frameReceived(const Frame& frame) {
  if (!frame.fcsOk) return;
  const std::span<const std::uint8_t> content = frame.content();
  bytesInTwoMinutes(Steady::now());
  bytes_[0] += static_cast<std::uint32_t>(content.size());
  const auto port = static_cast<std::uint8_t>((frame.channel - 1U) & 0xFFU);
  bool anyRaw = false;
  bool anyMonitor = false;
  for (std::size_t slot = 0; slot < kMaxClients; ++slot) {
    anyRaw = anyRaw || (isConnected(slot) && agwClients_[slot].raw);
    anyMonitor = anyMonitor || (isConnected(slot) && agwClients_[slot].monitor);
  }
  if (anyRaw) {
    const std::optional<Ax25Header> header = parseAx25Header(content);
    std::vector<std::uint8_t> data{kiss::dataCommand(frame.channel)};
    data.insert(data.end(), content.begin(), content.end());
    message_.clear();
    agw::appendMessage({port, 'K', 0, header ? ax25CallText(header->source()) : "",
                        header ? ax25CallText(header->destination()) : "", 0},
                       data, message_);
    toClients(&Client::raw, message_);
  }
  agw::Monitored seen;
  if (anyMonitor && agw::describeForMonitor(content, port, clock_.timeOfDay(), seen)) {
    message_.clear();
    agw::appendMessage({port, seen.kind, seen.pid, seen.callFrom, seen.callTo, 0}, seen.text, message_);
    toClients(&Client::monitor, message_);
  }
}

}  // namespace quorvel
