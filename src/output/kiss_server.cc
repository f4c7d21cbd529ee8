/*
 * Encodes each good frame once and sends the same bytes to every connected client, ignoring what
 * clients send.
 */
#include "output/kiss_server.h"

#include "output/kiss_frame.h"

namespace quorvel {

void KissServer::frameReceived(const Frame& frame) {
  if (!frame.fcsOk) return;
  if (!kiss::encodeDataFrame(frame.channel, frame.content(), encoded_)) {
    // One notice per server, not per frame: a busy channel 17 would otherwise fill the console.
    if (!portlessNoticed_) serverLine(kiss::kNoPortLine);
    portlessNoticed_ = true;
    return;
  }
  for (std::size_t slot = 0; slot < kMaxClients; ++slot) {
    if (isConnected(slot)) send(slot, encoded_);
  }
}

void KissServer::sendingEnded(std::size_t slot) {
  constexpr std::uint8_t kFend[] = {0xC0};
  send(slot, kFend);
}

void KissServer::received(std::size_t slot, std::span<const std::uint8_t>) {
  noticeOnce(slot, "sends data, which is ignored: this receiver does not transmit");
}

}  // namespace quorvel
