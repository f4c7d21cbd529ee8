#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/frame.h"
#include "log/console_lines.h"
#include "output/byte_queue.h"
#include "platform/tcp_listener.h"
#include "platform/wait_set.h"

namespace quorvel {

// The TCP side that the KISS and AGW servers share: a listening socket and
// up to kMaxClients clients at once, each with a queue of kQueueBytes. The
// receive path only queues (send()); serveReady() accepts, reads and writes
// what the sockets take without blocking. A client whose queue cannot take
// a message has stopped reading: it is dropped with one console line, and
// the others go on. A client that leaves gets one line. One that has asked
// for frames and then only stops sending (a half close, as `nc host port
// </dev/null` does) goes on getting them until writing to it fails; since
// its end looks the same as a whole close, the server is told
// (sendingEnded()) and may send what makes a closed peer answer with a
// reset at once. A client that has asked for no frames
// (subscribed() not called) and sent nothing for the idle timeout is let go,
// so that idle connections cannot hold every slot; TCP keepalive finds the
// peers that vanished. When accepting fails for want of descriptors or
// memory, the listener rests for kAcceptPauseMs (one console line an
// episode) rather than being woken again at once.
class ClientServer : public FrameSink {
 public:
  static constexpr std::size_t kMaxClients = 32;
  // Some 200 frames of the longest kind: minutes of a busy channel.
  static constexpr std::size_t kQueueBytes = 64 * 1024;
  // What the system may hold for a client besides (it doubles the figure
  // for its own overhead); so a client that stops reading is found after
  // about 100 KB rather than after the megabytes a socket grows to.
  static constexpr int kSocketSendBytes = 16 * 1024;
  static constexpr int kAcceptPauseMs = 1000;
  static constexpr int kDefaultIdleSeconds = 60;

  // protocol: the name in console lines ("KISS", "AGW").
  ClientServer(std::string_view protocol, ConsoleLines& console);
  ~ClientServer() override = default;
  ClientServer(const ClientServer&) = delete;
  ClientServer& operator=(const ClientServer&) = delete;

  // Listens on address:port. False with error set when that fails (a port
  // another program has taken).
  bool open(const std::string& address, std::uint16_t port, std::string& error);
  // "KISS server listening on 127.0.0.1:8001", for the console once the run
  // has opened all its outputs.
  const std::string& openedLine() const { return openedLine_; }
  void close();
  // seconds > 0: how long a client that asked for nothing is kept.
  void setIdleTimeout(int seconds) { idleTimeoutMs_ = static_cast<std::int64_t>(seconds) * 1000; }
  void addWaits(WaitSet& set);
  void serveReady(const WaitSet& set);
  // Until the next client's idle time runs out or the listener's rest ends.
  int timeoutMs() const;
  // Bytes queued for the clients and not yet sent.
  std::size_t pending() const;
  // Clients connected now.
  std::size_t clientCount() const;

 protected:
  // A new client in slot: its protocol state starts afresh.
  virtual void connected(std::size_t slot) = 0;
  // Bytes that the client in slot sent.
  virtual void received(std::size_t slot, std::span<const std::uint8_t> bytes) = 0;
  // The client in slot, subscribed, sends no more; it may still read.
  virtual void sendingEnded(std::size_t /*slot*/) {}

  bool isConnected(std::size_t slot) const { return clients_[slot].connection.isOpen(); }
  // The client in slot wants frames (a KISS client from the start, an AGW
  // client once it asks): it is never let go for being idle.
  void subscribed(std::size_t slot, bool wants) { clients_[slot].subscribed = wants; }
  // Queues a whole message for one client, or drops that client.
  void send(std::size_t slot, std::span<const std::uint8_t> bytes);
  void drop(std::size_t slot, std::string_view why);
  // One console line about the client, the first time only.
  void noticeOnce(std::size_t slot, std::string_view text);
  // One console line about the server ("KISS server" and the text).
  void serverLine(std::string_view text);

 private:
  struct Client {
    TcpConnection connection;
    ByteQueue queue;
    std::size_t waitIndex = WaitSet::kNone;
    bool noticed = false;
    bool subscribed = false;
    bool sendingEnded = false;     // the client half-closed: no more reading
    std::int64_t lastHeardMs = 0;  // steady clock: connected or last sent
  };

  void acceptWaiting();
  void letIdleGo(std::int64_t now);
  void readFrom(std::size_t slot);
  void writeTo(std::size_t slot);
  void line(std::size_t slot, std::string_view text);

  std::string protocol_;
  std::string openedLine_;
  ConsoleLines& console_;
  TcpListener listener_;
  std::size_t listenerIndex_ = WaitSet::kNone;
  std::int64_t idleTimeoutMs_ = kDefaultIdleSeconds * 1000;
  std::int64_t acceptPausedUntilMs_ = 0;
  bool acceptFailureTold_ = false;
  std::array<Client, kMaxClients> clients_;
};

}  // namespace quorvel
