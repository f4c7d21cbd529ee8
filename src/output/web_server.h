#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/frame.h"
#include "log/console_lines.h"
#include "output/frame_clock.h"
#include "output/metrics_text.h"
#include "output/output_options.h"
#include "output/run_status.h"
#include "output/station_table.h"
#include "output/web_files.h"
#include "platform/wait_set.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace quorvel {

// The live web page and its API, served by GNU libmicrohttpd on the
// receiver's own thread: the library runs no thread of its own here, it is
// handed one epoll descriptor to be watched beside the other outputs' and
// is run (never blocking) between blocks of input and when that descriptor
// is ready. So every answer sees the run as it is between two blocks, and
// nothing is shared between threads.
//
// The receive path only copies each frame into a fixed ring
// (frameReceived); service() turns the frames into JSON, keeps the recent
// ones and the stations, and queues events for each page client: GET
// /events is a stream of Server-Sent Events (a snapshot first, then each
// frame and station, and the run's status every second). A page client
// whose queue passes kQueueBytes has stopped reading: it is dropped with
// one console line and the others go on. At most kMaxPageClients streams
// at once; the next is refused with 503.
class WebServer final : public FrameSink {
 public:
  static constexpr std::size_t kMaxPageClients = 64;
  // Besides the streams: page loads and API requests at once.
  static constexpr unsigned kMaxOtherConnections = 32;
  static constexpr std::size_t kQueueBytes = 256 * 1024;
  static constexpr std::size_t kSocketSendBytes = 16 * 1024;
  // A connection that moves nothing for this long is closed.
  static constexpr unsigned kTimeoutSeconds = 30;
  // Frames kept for /api/frames and for a page that opens.
  static constexpr std::size_t kHistoryFrames = 1000;
  static constexpr std::size_t kSnapshotFrames = 200;
  // Frames the receive path can hand over between two calls of service().
  static constexpr std::size_t kPendingFrames = 512;
  static constexpr std::size_t kMaxFrameBytes = 2048;

  WebServer(ConsoleLines& console, FrameClock& clock);
  ~WebServer() override;
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Reads the page's files and listens; false with error set (a file
  // missing, the port taken).
  bool open(const OutputOptions& options, std::string& error);
  // "Web page on http://127.0.0.1:8080/", for the console.
  const std::string& openedLine() const { return openedLine_; }
  // What the page shows of the run besides its frames; without it, the
  // counts are those of the frames the outputs saw.
  void setStatus(RunStatus* status) { status_ = status; }
  void setOutputClients(std::size_t kiss, std::size_t agw) {
    kissClients_ = kiss;
    agwClients_ = agw;
  }

  void frameReceived(const Frame& frame) override;

  // Frames handed over, status every second, requests answered; never
  // blocks.
  void service();
  void addWaits(WaitSet& set);
  void serveReady(const WaitSet& set);
  // Bytes queued for page clients and not yet taken.
  std::size_t pending() const;
  // The streams end (what is queued first, within a short time), then the
  // server.
  void close();
  bool isOpen() const { return daemon_ != nullptr; }

  // For the library's callbacks.
  struct PageClient;
  int answer(MHD_Connection* connection, const char* url, const char* method);
  void clientGone(PageClient* client);
  void timedOut(MHD_Connection* connection);
  void connectionStarted(MHD_Connection* connection);

 private:
  struct PendingFrame {
    std::vector<std::uint8_t> bytes;
    Frame frame;  // bytes not valid: they are in `bytes`
    std::int64_t micros = 0;
    std::int64_t wallMicros = 0;
  };
  struct ChannelCounts {
    ChannelStatus status;
    std::int64_t bitsRepaired = 0;
  };

  void takeFrame(PendingFrame& p);
  // The frame kept and pushed as a record, its station updated; false when
  // its JSON did not come out.
  bool addRecord(const Frame& frame, std::int64_t micros, std::int64_t wallMicros);
  // The last frames and the stations of a database of earlier runs.
  void openWithHistory(const std::string& path);
  void push(const std::string& event);
  void pushTo(PageClient& client, const std::string& event);
  std::string statusEvent();
  nlohmann::ordered_json statusJson();
  nlohmann::ordered_json configJson() const;
  std::string snapshotEvent();
  WebMetrics metrics();
  ChannelCounts& countsFor(int channel);
  void runDaemon();
  // The daemon stopped and its connections closed at once.
  void stop() noexcept;

  ConsoleLines& console_;
  FrameClock& clock_;
  RunStatus* status_ = nullptr;
  WebFiles files_;
  MHD_Daemon* daemon_ = nullptr;
  int epollFd_ = -1;
  std::size_t waitIndex_ = WaitSet::kNone;
  std::string openedLine_;
  std::string csp_;
  OutputOptions options_;
  std::int64_t startMicros_ = 0;
  bool closing_ = false;

  std::array<PendingFrame, kPendingFrames> pending_;
  std::size_t pendingHead_ = 0;
  std::size_t pendingCount_ = 0;
  std::uint64_t pendingLost_ = 0;

  std::uint64_t nextId_ = 1;
  std::deque<std::pair<std::uint64_t, std::string>> history_;  // id, the frame's JSON
  StationTable stations_;
  std::vector<ChannelCounts> counts_;  // from the frames, by channel
  std::vector<std::unique_ptr<PageClient>> clients_;
  std::size_t kissClients_ = 0;
  std::size_t agwClients_ = 0;

  // Frames per minute of the last hour, by wall-clock minute.
  std::array<std::uint32_t, 60> perMinute_{};
  std::int64_t minuteNow_ = 0;
  std::int64_t lastStatusMicros_ = 0;
};

}  // namespace quorvel
