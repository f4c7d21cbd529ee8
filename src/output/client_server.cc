#include "output/client_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace quorvel {

namespace {

std::int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Bytes a client sends are taken in pieces of this size, one per wake, so
// one that floods cannot hold up the rest.
constexpr std::size_t kReadBytes = 4096;

}  // namespace

ClientServer::ClientServer(std::string_view protocol, ConsoleLines& console) : protocol_(protocol), console_(console) {}

bool ClientServer::open(const std::string& address, std::uint16_t port, std::string& error) {
  close();
  const std::string where =
      (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" + std::to_string(port);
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
  acceptPausedUntilMs_ = 0;
  acceptFailureTold_ = false;
}

std::size_t ClientServer::clientCount() const {
  std::size_t n = 0;
  for (const Client& c : clients_) n += c.connection.isOpen() ? 1 : 0;
  return n;
}

std::size_t ClientServer::pending() const {
  std::size_t bytes = 0;
  for (const Client& c : clients_) bytes += c.queue.size();
  return bytes;
}

void ClientServer::addWaits(WaitSet& set) {
  const bool resting = acceptPausedUntilMs_ != 0 && steadyMs() < acceptPausedUntilMs_;
  listenerIndex_ = listener_.fd() >= 0 && !resting ? set.add(listener_.fd()) : WaitSet::kNone;
  for (Client& c : clients_) {
    c.waitIndex =
        c.connection.isOpen() ? set.add(c.connection.fd(), !c.queue.empty(), !c.sendingEnded) : WaitSet::kNone;
  }
}

int ClientServer::timeoutMs() const {
  const std::int64_t now = steadyMs();
  std::int64_t next = -1;
  const auto sooner = [&](std::int64_t at) {
    const std::int64_t wait = std::max<std::int64_t>(at - now, 0);
    if (next < 0 || wait < next) next = wait;
  };
  if (acceptPausedUntilMs_ != 0) sooner(acceptPausedUntilMs_);
  for (const Client& c : clients_) {
    if (c.connection.isOpen() && !c.subscribed && idleTimeoutMs_ > 0) sooner(c.lastHeardMs + idleTimeoutMs_);
  }
  // Woken a little late rather than early, so that the time has passed.
  return next < 0 ? -1 : static_cast<int>(std::min<std::int64_t>(next + 1, 60'000));
}

void ClientServer::letIdleGo(std::int64_t now) {
  if (idleTimeoutMs_ <= 0) return;
  for (std::size_t slot = 0; slot < kMaxClients; ++slot) {
    const Client& c = clients_[slot];
    if (c.connection.isOpen() && !c.subscribed && now - c.lastHeardMs >= idleTimeoutMs_) {
      drop(slot, "let go: it asked for no frames in " + std::to_string(idleTimeoutMs_ / 1000) + " s");
    }
  }
}

void ClientServer::serveReady(const WaitSet& set) {
  const std::int64_t now = steadyMs();
  letIdleGo(now);
  if (acceptPausedUntilMs_ != 0 && now >= acceptPausedUntilMs_) acceptPausedUntilMs_ = 0;
  for (std::size_t slot = 0; slot < kMaxClients; ++slot) {
    Client& c = clients_[slot];
    // Write first: a client that sent something and left still gets what
    // the socket takes before its end is read.
    if (c.connection.isOpen() && set.writable(c.waitIndex)) writeTo(slot);
    if (c.connection.isOpen() && set.readable(c.waitIndex)) readFrom(slot);
  }
  if (acceptPausedUntilMs_ == 0 && set.readable(listenerIndex_)) acceptWaiting();
}

void ClientServer::acceptWaiting() {
  for (;;) {
    TcpConnection connection;
    if (const int e = listener_.accept(connection); e != 0) {
      // Out of descriptors or memory the connection stays waiting, and the
      // listener would be ready again at once: rest instead.
      if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
        acceptPausedUntilMs_ = steadyMs() + kAcceptPauseMs;
        if (!acceptFailureTold_) {
          serverLine(std::string(": cannot accept clients now (") + std::strerror(e) + "); trying again every " +
                     std::to_string(kAcceptPauseMs / 1000) + " s");
        }
        acceptFailureTold_ = true;
      }
      return;  // none waits, or it gave up meanwhile
    }
    acceptFailureTold_ = false;
    std::size_t slot = 0;
    while (slot < kMaxClients && clients_[slot].connection.isOpen()) ++slot;
    if (slot == kMaxClients) {
      console_.line(protocol_ + " client " + connection.peer() + " refused: " + std::to_string(kMaxClients) +
                    " clients are connected");
      continue;
    }
    Client& c = clients_[slot];
    connection.limitSendBuffer(kSocketSendBytes);
    c.connection = std::move(connection);
    c.queue = ByteQueue(kQueueBytes);
    c.waitIndex = WaitSet::kNone;  // not in the set this wake was for
    c.noticed = false;
    c.subscribed = false;
    c.sendingEnded = false;
    c.lastHeardMs = steadyMs();
    connected(slot);
    line(slot, "connected");
  }
}

void ClientServer::readFrom(std::size_t slot) {
  std::array<std::uint8_t, kReadBytes> bytes{};
  Client& c = clients_[slot];
  const Transfer t = c.connection.receive(bytes.data(), bytes.size());
  // The end of what it sends, with the connection whole: a client that
  // wants frames may still read them (it is then watched only for the
  // connection's end); one that asked for none never will.
  if (t.ended && t.error == 0 && !c.sendingEnded && c.subscribed) {
    c.sendingEnded = true;
    sendingEnded(slot);
    return;
  }
  if (t.ended) {
    line(slot, t.error == 0 ? "disconnected" : std::string("disconnected: ") + std::strerror(t.error));
    clients_[slot] = Client{};
    return;
  }
  if (t.bytes > 0) {
    c.lastHeardMs = steadyMs();
    received(slot, std::span<const std::uint8_t>(bytes.data(), t.bytes));
  }
}

// A queue that wraps takes at least two sends: with 1000 bytes from offset 65000 of 65536, front()
// gives 536, then 464. Only what went out is popped, and the loop goes on until the socket would
// block.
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
  drop(slot, "dropped: it stopped reading (" + std::to_string(kQueueBytes / 1024) + " KiB waiting for it)");
}

void ClientServer::drop(std::size_t slot, std::string_view why) {
  line(slot, why);
  clients_[slot] = Client{};
}

// One flag serves all texts: after the first notice, a different text for this client is not shown
// either.
void ClientServer::noticeOnce(std::size_t slot, std::string_view text) {
  if (clients_[slot].noticed) return;
  clients_[slot].noticed = true;
  line(slot, text);
}

void ClientServer::serverLine(std::string_view text) { console_.line(protocol_ + " server" + std::string(text)); }

void ClientServer::line(std::size_t slot, std::string_view text) {
  console_.line(protocol_ + " client " + clients_[slot].connection.peer() + " " + std::string(text));
}

}  // namespace quorvel
