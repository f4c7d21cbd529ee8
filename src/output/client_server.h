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
// the others go on. A client that leaves gets one line.
class ClientServer : public FrameSink {
 public:
  static constexpr std::size_t kMaxClients = 32;
  // Some 200 frames of the longest kind: minutes of a busy channel.
  static constexpr std::size_t kQueueBytes = 64 * 1024;
  // What the system may hold for a client besides (it doubles the figure
  // for its own overhead); so a client that stops reading is found after
  // about 100 KB rather than after the megabytes a socket grows to.
  static constexpr int kSocketSendBytes = 16 * 1024;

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
  void addWaits(WaitSet& set);
  void serveReady(const WaitSet& set);
  // Bytes queued for the clients and not yet sent.
  std::size_t pending() const;

 protected:
  // A new client in slot: its protocol state starts afresh.
  virtual void connected(std::size_t slot) = 0;
  // Bytes that the client in slot sent.
  virtual void received(std::size_t slot, std::span<const std::uint8_t> bytes) = 0;

  bool isConnected(std::size_t slot) const { return clients_[slot].connection.isOpen(); }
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
  };

  void acceptWaiting();
  void readFrom(std::size_t slot);
  void writeTo(std::size_t slot);
  void line(std::size_t slot, std::string_view text);

  std::string protocol_;
  std::string openedLine_;
  ConsoleLines& console_;
  TcpListener listener_;
  std::size_t listenerIndex_ = WaitSet::kNone;
  std::array<Client, kMaxClients> clients_;
};

}  // namespace quorvel
