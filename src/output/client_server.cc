#include "output/client_server.h"

#include <cstring>

namespace quorvel {

namespace {

// Bytes a client sends are taken in pieces of this size, one per wake, so
// one that floods cannot hold up the rest.
constexpr std::size_t kReadBytes = 4096;

}  // namespace

ClientServer::ClientServer(std::string_view protocol, ConsoleLines& console)
    : protocol_(protocol), console_(console) {}

bool ClientServer::open(const std::string& address, std::uint16_t port, std::string& error) {
  close();
  const std::string where = (address.find(':') != std::string::npos ? "[" + address + "]" : address) +
                            ":" + std::to_string(port);
  if (const int e = listener_.open(address, port); e != 0) {
    error = "cannot listen for " + protocol_ + " clients on " + where + ": " + std::strerror(e);
    return false;
  }
  openedLine_ = protocol_ + " server listening on " + where;
  return true;
}

void ClientServer::close() {
  for (Client& c : clients_) c = Client{};
  listener_.close();
}

std::size_t ClientServer::pending() const {
  std::size_t bytes = 0;
  for (const Client& c : clients_) bytes += c.queue.size();
  return bytes;
}

void ClientServer::addWaits(WaitSet& set) {
  listenerIndex_ = listener_.fd() >= 0 ? set.add(listener_.fd()) : WaitSet::kNone;
  for (Client& c : clients_) {
    c.waitIndex = c.connection.isOpen() ? set.add(c.connection.fd(), !c.queue.empty()) : WaitSet::kNone;
  }
}

void ClientServer::serveReady(const WaitSet& set) {
  for (std::size_t slot = 0; slot < kMaxClients; ++slot) {
    Client& c = clients_[slot];
    // Write first: a client that sent something and left still gets what
    // the socket takes before its end is read.
    if (c.connection.isOpen() && set.writable(c.waitIndex)) writeTo(slot);
    if (c.connection.isOpen() && set.readable(c.waitIndex)) readFrom(slot);
  }
  if (set.readable(listenerIndex_)) acceptWaiting();
}

void ClientServer::acceptWaiting() {
  for (;;) {
    TcpConnection connection;
    if (listener_.accept(connection) != 0) return;  // none waits, or it gave up meanwhile
    std::size_t slot = 0;
    while (slot < kMaxClients && clients_[slot].connection.isOpen()) ++slot;
    if (slot == kMaxClients) {
      console_.line(protocol_ + " client " + connection.peer() + " refused: " +
                    std::to_string(kMaxClients) + " clients are connected");
      continue;
    }
    Client& c = clients_[slot];
    connection.limitSendBuffer(kSocketSendBytes);
    c.connection = std::move(connection);
    c.queue = ByteQueue(kQueueBytes);
    c.waitIndex = WaitSet::kNone;  // not in the set this wake was for
    c.noticed = false;
    connected(slot);
    line(slot, "connected");
  }
}

void ClientServer::readFrom(std::size_t slot) {
  std::array<std::uint8_t, kReadBytes> bytes{};
  const Transfer t = clients_[slot].connection.receive(bytes.data(), bytes.size());
  if (t.ended) {
    line(slot, t.error == 0 ? "disconnected" : std::string("disconnected: ") + std::strerror(t.error));
    clients_[slot] = Client{};
    return;
  }
  if (t.bytes > 0) received(slot, std::span<const std::uint8_t>(bytes.data(), t.bytes));
}

void ClientServer::writeTo(std::size_t slot) {
  Client& c = clients_[slot];
  while (!c.queue.empty()) {
    const std::span<const std::uint8_t> piece = c.queue.front();
    const Transfer t = c.connection.send(piece.data(), piece.size());
    if (t.ended) {
      line(slot, std::string("disconnected: ") + std::strerror(t.error));
      clients_[slot] = Client{};
      return;
    }
    if (t.wouldBlock) return;
    c.queue.pop(t.bytes);
  }
}

void ClientServer::send(std::size_t slot, std::span<const std::uint8_t> bytes) {
  Client& c = clients_[slot];
  if (!c.connection.isOpen() || c.queue.push(bytes)) return;
  drop(slot, "dropped: it stopped reading (" + std::to_string(kQueueBytes / 1024) +
                 " KiB waiting for it)");
}

void ClientServer::drop(std::size_t slot, std::string_view why) {
  line(slot, why);
  clients_[slot] = Client{};
}

void ClientServer::noticeOnce(std::size_t slot, std::string_view text) {
  if (clients_[slot].noticed) return;
  clients_[slot].noticed = true;
  line(slot, text);
}

void ClientServer::serverLine(std::string_view text) {
  console_.line(protocol_ + " server" + std::string(text));
}

void ClientServer::line(std::size_t slot, std::string_view text) {
  console_.line(protocol_ + " client " + clients_[slot].connection.peer() + " " + std::string(text));
}

}  // namespace quorvel
