/*
 * Serves a web page, a JSON API, metrics and a live event stream through libmicrohttpd, run from
 * the caller's loop without a thread of its own. frameReceived() only copies a frame into a ring;
 * service() later turns it into a JSON record, updates the counters and stations, appends events
 * to the queues of the open streams, and then runs the library, which calls back into answer() for
 * requests and readEvents() for stream bytes. No lock is taken, so all calls belong on one thread.
 * Until open() succeeds, and again after stop(), daemon_ is null and frames and service calls are
 * ignored.
 */
#include "output/web_server.h"

#include <microhttpd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "output/json_format.h"
#include "output/web_history.h"
#include "platform/shared_library.h"
#include "platform/tcp_listener.h"

namespace quorvel {

using Json = nlohmann::ordered_json;

namespace {

// libmicrohttpd and the TLS libraries under it are loaded when a run first
// serves the web page, not by every decode: once, for the whole process.
struct Mhd {
  decltype(&MHD_add_response_header) addResponseHeader = nullptr;
  decltype(&MHD_create_response_from_buffer) createResponseFromBuffer = nullptr;
  decltype(&MHD_create_response_from_callback) createResponseFromCallback = nullptr;
  decltype(&MHD_destroy_response) destroyResponse = nullptr;
  decltype(&MHD_get_connection_info) getConnectionInfo = nullptr;
  decltype(&MHD_get_daemon_info) getDaemonInfo = nullptr;
  decltype(&MHD_get_timeout) getTimeout = nullptr;
  decltype(&MHD_lookup_connection_value) lookupConnectionValue = nullptr;
  decltype(&MHD_queue_response) queueResponse = nullptr;
  decltype(&MHD_resume_connection) resumeConnection = nullptr;
  decltype(&MHD_run) run = nullptr;
  decltype(&MHD_start_daemon) startDaemon = nullptr;
  decltype(&MHD_stop_daemon) stopDaemon = nullptr;
  decltype(&MHD_suspend_connection) suspendConnection = nullptr;
  std::string loadError;  // why it could not be loaded, or empty
};

// Binding stops at the first failure, which is kept for the life of the process. open() checks
// loadError first, so a running daemon means that all pointers are set.
const Mhd& mhd() {
  static const Mhd mhd = [] {
    Mhd m;
    SharedLibrary library;
    if (!library.open(QUORVEL_MICROHTTPD_SONAME) || !library.bind("MHD_add_response_header", m.addResponseHeader) ||
        !library.bind("MHD_create_response_from_buffer", m.createResponseFromBuffer) ||
        !library.bind("MHD_create_response_from_callback", m.createResponseFromCallback) ||
        !library.bind("MHD_destroy_response", m.destroyResponse) ||
        !library.bind("MHD_get_connection_info", m.getConnectionInfo) ||
        !library.bind("MHD_get_daemon_info", m.getDaemonInfo) || !library.bind("MHD_get_timeout", m.getTimeout) ||
        !library.bind("MHD_lookup_connection_value", m.lookupConnectionValue) ||
        !library.bind("MHD_queue_response", m.queueResponse) ||
        !library.bind("MHD_resume_connection", m.resumeConnection) || !library.bind("MHD_run", m.run) ||
        !library.bind("MHD_start_daemon", m.startDaemon) || !library.bind("MHD_stop_daemon", m.stopDaemon) ||
        !library.bind("MHD_suspend_connection", m.suspendConnection)) {
      m.loadError = library.error();
    }
    return m;
  }();
  return mhd;
}

}  // namespace

// One open /events stream. clients_ owns it while server is set; stop() clears server and leaves
// the object to the library, which frees it through freeClient().
struct WebServer::PageClient {
  WebServer* server = nullptr;
  MHD_Connection* connection = nullptr;
  std::string peer;
  int fd = -1;
  std::string queue;
  std::size_t sent = 0;  // bytes of queue already taken by the library
  // Set by readEvents() when the queue is empty; whoever resumes the connection clears it first,
  // so that it is resumed once.
  bool suspended = false;
  bool dropped = false;

  // sent must not exceed queue.size(), or this unsigned difference would wrap; clearing the queue
  // has to reset sent as well.
  std::size_t waiting() const { return queue.size() - sent; }
};

namespace {

constexpr std::int64_t kMicrosPerMinute = 60LL * 1000 * 1000;
constexpr std::int64_t kStatusMicros = 1000LL * 1000;

std::int64_t wallMicros() {
  static const Frame none{};
  return wallFrameClock().micros(none);
}

std::string isoTime(std::int64_t micros) {
  std::string text;
  appendIsoTime(text, micros);
  return text;
}

// JSON has no NaN or infinity, so those become null; -23.46 becomes -23.5.
Json decibels(double value) {
  if (!std::isfinite(value)) return nullptr;
  return std::round(value * 10.0) / 10.0;
}

// A blank line ends an event and a line break ends its data, so the JSON is dumped on one line.
// Invalid UTF-8 is replaced, where the default would throw.
std::string sseEvent(const char* name, const Json& data) {
  return std::string("event: ") + name + "\ndata: " + data.dump(-1, ' ', false, Json::error_handler_t::replace) +
         "\n\n";
}

// The library hands the stream's bytes out of a client's queue; with none
// waiting the connection sleeps (suspended) until more are queued.
ssize_t readEvents(void* cls, std::uint64_t, char* buffer, std::size_t max) {
  auto* client = static_cast<WebServer::PageClient*>(cls);
  if (client->dropped) return MHD_CONTENT_READER_END_WITH_ERROR;
  if (client->waiting() == 0) {
    client->queue.clear();
    client->sent = 0;
    if (client->server == nullptr) return MHD_CONTENT_READER_END_OF_STREAM;
    // Suspending before returning 0 keeps the library from asking again and again while there is
    // nothing to send; pushTo() wakes the connection.
    mhd().suspendConnection(client->connection);
    client->suspended = true;
    return 0;
  }
  const std::size_t n = std::min(max, client->waiting());
  std::memcpy(buffer, client->queue.data() + client->sent, n);
  client->sent += n;
  // Taken bytes are let go of now and then, not at every call.
  if (client->sent > std::size_t{64} * 1024) {
    // Erasing moves the rest of the queue to the front, which is costly for each small read. At 16
    // KiB a call, the fifth one reaches 80 KiB and erases; waiting() stays the same.
    client->queue.erase(0, client->sent);
    client->sent = 0;
  }
  return static_cast<ssize_t>(n);
}

// Called by the library when the response is released. With server set the object belongs to
// clients_ and is destroyed by the erase there; after stop() nobody else owns it. Doing both would
// free it twice.
void freeClient(void* cls) {
  auto* client = static_cast<WebServer::PageClient*>(cls);
  if (client->server != nullptr) {
    client->server->clientGone(client);
  } else {
    delete client;
  }
}

MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                     const char*, std::size_t* uploadSize, void**) {
  // A body is never read: the page and the API only answer.
  *uploadSize = 0;
  return static_cast<WebServer*>(cls)->answer(connection, url, method) == MHD_YES ? MHD_YES : MHD_NO;
}

// Paths are taken as they were sent, escapes and all: none of the page's
// files has a name that needs one, so an escaped path is no file of
// them, whatever it would decode to.
std::size_t keepEscapes(void*, MHD_Connection*, char* text) { return std::strlen(text); }

void onCompleted(void* cls, MHD_Connection* connection, void**, MHD_RequestTerminationCode code) {
  if (code == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED) static_cast<WebServer*>(cls)->timedOut(connection);
}

void onConnection(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
  if (code == MHD_CONNECTION_NOTIFY_STARTED) static_cast<WebServer*>(cls)->connectionStarted(connection);
}

}  // namespace

WebServer::WebServer(ConsoleLines& console, FrameClock& clock) : console_(console), clock_(clock) {
  // Reserved up front so that frameReceived(), which copies at most kMaxFrameBytes, need not
  // allocate for the bytes.
  for (PendingFrame& p : pending_) p.bytes.reserve(kMaxFrameBytes);
}

WebServer::~WebServer() { stop(); }

bool WebServer::open(const OutputOptions& options, std::string& error) {
  close();
  options_ = options;
  if (!files_.load(options.webRoot, WebFiles::kLeafletDir, error)) return false;
  if (!mhd().loadError.empty()) {
    error = "cannot serve the web page: " + mhd().loadError;
    return false;
  }
  const std::string address = options.httpAddress.empty() ? options.bindAddress : options.httpAddress;
  TcpListener listener;
  if (const int e = listener.open(address, options.httpPort); e != 0) {
    const std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    error =
        "cannot listen for the web page on " + host + ":" + std::to_string(options.httpPort) + ": " + std::strerror(e);
    return false;
  }
  const int fd = listener.release();
  // No threading flag is given, so nothing moves until runDaemon(). The limit leaves
  // kMaxOtherConnections for plain requests when the page clients are at their maximum. The
  // options are variadic: each value must have the exact type the library reads, hence the casts,
  // and MHD_OPTION_END must close the list.
  daemon_ =
      mhd().startDaemon(MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, &onRequest, this,
                        MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_LIMIT,
                        static_cast<unsigned>(kMaxPageClients + kMaxOtherConnections), MHD_OPTION_CONNECTION_TIMEOUT,
                        kTimeoutSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::size_t>(64 * 1024),
                        MHD_OPTION_NOTIFY_CONNECTION, &onConnection, this, MHD_OPTION_UNESCAPE_CALLBACK, &keepEscapes,
                        nullptr, MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, this, MHD_OPTION_END);
  if (daemon_ == nullptr) {
    error = "the web page's server did not start on port " + std::to_string(options.httpPort);
    return false;
  }
  // This one descriptor becomes readable for any of the daemon's sockets, so the caller's wait
  // needs no other.
  epollFd_ = mhd().getDaemonInfo(daemon_, MHD_DAEMON_INFO_EPOLL_FD)->epoll_fd;
  const std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
  openedLine_ = "Web page on http://" + host + ":" + std::to_string(options.httpPort) + "/";
  // Scripts, styles and everything else from the page's own origin only;
  // tiles (images) from the tile server too.
  const std::string tiles = options.mapTiles == "none" ? std::string() : " " + tileOrigin(options.mapTiles);
  csp_ = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:" + tiles +
         "; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  if (options.hasLocation) stations_.setLocation(options.latitude, options.longitude);
  if (!options.databasePath.empty()) openWithHistory(options.databasePath);
  startMicros_ = wallMicros();
  closing_ = false;
  return true;
}

void WebServer::frameReceived(const Frame& frame) {
  if (daemon_ == nullptr) return;
  if (pendingCount_ == kPendingFrames) {
    ++pendingLost_;
    return;
  }
  // Were there 8 slots, head 6 and 3 waiting, (6 + 3) % 8 would put the frame into slot 1.
  PendingFrame& p = pending_[(pendingHead_ + pendingCount_) % kPendingFrames];
  const std::size_t n = std::min(frame.bytes.size(), kMaxFrameBytes);
  p.bytes.assign(frame.bytes.begin(), frame.bytes.begin() + static_cast<std::ptrdiff_t>(n));
  p.frame = frame;
  p.frame.bytes = {};
  p.micros = clock_.micros(frame);
  // micros dates the record, wallMicros the per-minute count and the station update; the two
  // clocks may differ.
  p.wallMicros = wallMicros();
  ++pendingCount_;
}

WebServer::ChannelCounts& WebServer::countsFor(int channel) {
  for (ChannelCounts& c : counts_) {
    if (c.status.channel == channel) return c;
  }
  counts_.push_back({});
  counts_.back().status.channel = channel;
  std::sort(counts_.begin(), counts_.end(),
            [](const ChannelCounts& a, const ChannelCounts& b) { return a.status.channel < b.status.channel; });
  // Sorting may have put another channel last, so the entry is looked up again; it exists now, so
  // this goes one level deep. The reference holds only until the next new channel.
  return countsFor(channel);
}

void WebServer::takeFrame(PendingFrame& p) {
  Frame frame = p.frame;
  frame.bytes = p.bytes;
  if (!addRecord(frame, p.micros, p.wallMicros)) return;

  ChannelCounts& counts = countsFor(frame.channel);
  RunCounters& c = counts.status.counters;
  ++c.total;
  if (frame.fcsOk) {
    ++c.good;
  } else {
    ++c.crcErrors;
  }
  if (frame.repairedBits > 0) ++c.repaired;
  counts.bitsRepaired += frame.repairedBits;
  if (frame.fx25Corrected >= 0) {
    ++counts.status.fx25.recovered;
    counts.status.fx25.symbolsCorrected += frame.fx25Corrected;
  }

  const std::int64_t minute = p.wallMicros / kMicrosPerMinute;
  if (minute > minuteNow_) {
    // perMinute_ is a ring of 60 minutes, so slots of minutes without a frame must be cleared
    // before reuse. From 100 to 103 this clears slots 41, 42 and 43; after a longer gap it clears
    // 60 at most.
    for (std::int64_t m = std::max(minuteNow_ + 1, minute - 59); m <= minute; ++m) perMinute_[m % 60] = 0;
    minuteNow_ = minute;
  }
  // After the clock went back, a minute still in the window is counted in its slot; an older one
  // would land on a newer minute's.
  if (minute > minuteNow_ - 60) ++perMinute_[minute % 60];
}

void WebServer::openWithHistory(const std::string& path) {
  WebHistory h;
  std::string error;
  if (!readWebHistory(path, kHistoryFrames, h, error)) {
    console_.line("Web page: " + error + "; it opens without the earlier runs");
    return;
  }
  // The frames as they were heard, then the stations with the counts of
  // all runs; this run's counters start from nothing.
  for (const WebHistory::Frame& f : h.frames) {
    Frame frame;
    frame.bytes = f.bytes;
    frame.fcsOk = f.fcsOk;
    frame.channel = static_cast<std::uint8_t>(f.channel);
    frame.peakDbfs = static_cast<float>(f.peakDbfs);
    frame.rmsDbfs = static_cast<float>(f.rmsDbfs);
    // Straight to addRecord(), past takeFrame() and its counters. No stream is open yet, so the
    // events it pushes go nowhere.
    addRecord(frame, f.micros, f.micros);
  }
  for (const Json& s : h.stations) stations_.merge(s);
}

bool WebServer::addRecord(const Frame& frame, std::int64_t micros, std::int64_t wallMicros) {
  std::string text;
  appendJson(text, frame, micros, false);
  const Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return false;
  // Taken only once the record is valid, so a failed frame leaves no gap in the ids.
  const std::uint64_t id = nextId_++;
  Json record;
  record["id"] = id;
  for (const auto& [key, value] : parsed.items()) record[key] = value;
  // The text is kept as dumped, so the event and /api/frames send the same record without
  // formatting it again.
  history_.emplace_back(id, record.dump(-1, ' ', false, Json::error_handler_t::replace));
  if (history_.size() > kHistoryFrames) history_.pop_front();
  push("event: frame\nid: " + std::to_string(id) + "\ndata: " + history_.back().second + "\n\n");
  if (const Json* station = stations_.update(record, wallMicros, id)) push(sseEvent("station", *station));
  return true;
}

Json WebServer::configJson() const {
  Json j;
  j["version"] = QUORVEL_VERSION;
  j["map_tiles"] = options_.mapTiles;
  if (options_.hasLocation) j["location"] = Json{{"latitude", options_.latitude}, {"longitude", options_.longitude}};
  return j;
}

WebMetrics WebServer::metrics() {
  WebMetrics m;
  m.version = QUORVEL_VERSION;
  if (status_ != nullptr) {
    for (std::size_t i = 0; i < status_->statusChannels(); ++i) {
      WebMetrics::Channel c;
      c.status = status_->channelStatus(i);
      for (const ChannelCounts& counts : counts_) {
        if (counts.status.channel == c.status.channel) c.bitsRepaired = counts.bitsRepaired;
      }
      m.channels.push_back(c);
    }
    m.overloads = status_->overloads();
    m.lostTransitions = status_->lostTransitions();
  } else {
    // Without a status source the counters kept by takeFrame() stand in, and the overload and
    // lost-transition fields keep their defaults.
    for (const ChannelCounts& counts : counts_) m.channels.push_back({counts.status, counts.bitsRepaired});
  }
  m.kissClients = kissClients_;
  m.agwClients = agwClients_;
  for (const auto& client : clients_) m.pageClients += client->dropped ? 0 : 1;
  m.uptimeSeconds = static_cast<double>(wallMicros() - startMicros_) / 1e6;
  return m;
}

Json WebServer::statusJson() {
  const std::int64_t now = wallMicros();
  const WebMetrics m = metrics();
  Json j;
  j["now"] = isoTime(now);
  j["now_us"] = now;
  j["uptime"] = std::round(m.uptimeSeconds);
  Json channels = Json::array();
  for (const auto& c : m.channels) {
    Json ch;
    ch["channel"] = c.status.channel;
    ch["good"] = c.status.counters.good;
    ch["crc_errors"] = c.status.counters.crcErrors;
    ch["repaired"] = c.status.counters.repaired;
    ch["fx25"] = c.status.fx25.recovered;
    if (c.status.hasLevel()) {
      ch["peak_dbfs"] = decibels(c.status.peakDbfs);
      ch["rms_dbfs"] = decibels(c.status.rmsDbfs);
    }
    channels.push_back(ch);
  }
  j["channels"] = channels;
  j["overloads"] = m.overloads;
  j["lost_transitions"] = m.lostTransitions;
  j["clients"] = Json{{"kiss", m.kissClients}, {"agw", m.agwClients}, {"http", m.pageClients}};
  // Oldest minute first, the current one last.
  const std::int64_t minute = now / kMicrosPerMinute;
  Json perMinute = Json::array();
  for (std::int64_t k = minute - 59; k <= minute; ++k) {
    // minuteNow_ moves only with a frame, so slots of later minutes still hold old counts and must
    // read as 0. With minuteNow_ at 100 and the current minute 130, 71 to 100 come from the ring
    // and 101 to 130 are 0.
    perMinute.push_back(k > minuteNow_ - 60 && k <= minuteNow_ ? perMinute_[k % 60] : 0U);
  }
  j["per_minute"] = perMinute;
  return j;
}

std::string WebServer::statusEvent() { return sseEvent("status", statusJson()); }

std::string WebServer::snapshotEvent() {
  Json j;
  j["config"] = configJson();
  j["stations"] = stations_.list();
  Json frames = Json::array();
  const std::size_t first = history_.size() > kSnapshotFrames ? history_.size() - kSnapshotFrames : 0;
  for (std::size_t i = first; i < history_.size(); ++i) frames.push_back(Json::parse(history_[i].second));
  j["frames"] = frames;
  j["status"] = statusJson();
  return sseEvent("hello", j);
}

void WebServer::push(const std::string& event) {
  // pushTo() may mark a client but does not remove it, so the loop's iterators stay valid.
  for (const auto& client : clients_) pushTo(*client, event);
}

void WebServer::pushTo(PageClient& client, const std::string& event) {
  if (client.dropped) return;
  // An event is queued whole or not at all. Were the limit 1024 with 1000 bytes waiting, 24 more
  // would fit and 25 would drop the client.
  if (client.waiting() + event.size() > kQueueBytes) {
    client.dropped = true;
    client.queue.clear();
    client.sent = 0;
    console_.line("Web client " + client.peer + " dropped: it stopped reading (" + std::to_string(kQueueBytes / 1024) +
                  " KiB waiting for it)");
    // The library's next write to it fails, and it closes the connection.
    shutdownSocket(client.fd);
  } else {
    client.queue += event;
  }
  // Done for a dropped client too: a suspended connection would not notice its closed socket.
  if (client.suspended) {
    client.suspended = false;
    mhd().resumeConnection(client.connection);
  }
}

void WebServer::connectionStarted(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = mhd().getConnectionInfo(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  // With a small kernel buffer, a client that stops reading shows up soon in its queue, where
  // pushTo() measures it.
  if (info != nullptr) limitSocketSendBuffer(info->connect_fd, static_cast<int>(kSocketSendBytes));
}

void WebServer::timedOut(MHD_Connection* connection) {
  // A stream is sent its status every second: one that the library timed
  // out took nothing for kTimeoutSeconds before its queue filled.
  for (const auto& client : clients_) {
    // Plain requests match no entry and time out silently; a dropped stream had its message
    // already.
    if (client->connection != connection || client->dropped) continue;
    client->dropped = true;
    console_.line("Web client " + client->peer + " dropped: it took nothing for " + std::to_string(kTimeoutSeconds) +
                  " s");
  }
}

void WebServer::clientGone(PageClient* client) {
  const auto it = std::find_if(clients_.begin(), clients_.end(), [&](const auto& c) { return c.get() == client; });
  // Erasing destroys the client, so the caller must not touch it afterwards.
  if (it != clients_.end()) clients_.erase(it);
}

namespace {

// Every answer says what the page may load and run.
void secure(MHD_Response* r, const std::string& csp, bool cache) {
  mhd().addResponseHeader(r, "Content-Security-Policy", csp.c_str());
  mhd().addResponseHeader(r, "X-Content-Type-Options", "nosniff");
  mhd().addResponseHeader(r, "X-Frame-Options", "DENY");
  mhd().addResponseHeader(r, "Referrer-Policy", "no-referrer");
  mhd().addResponseHeader(r, "Cache-Control", cache ? "max-age=300" : "no-store");
}

MHD_Result queue(MHD_Connection* c, unsigned status, MHD_Response* r) {
  const MHD_Result result = mhd().queueResponse(c, status, r);
  // Gives up this function's reference; the library holds its own once the response is queued. If
  // queueing failed, the response is freed here, which for a stream runs freeClient().
  mhd().destroyResponse(r);
  return result;
}

MHD_Result text(MHD_Connection* c, unsigned status, const std::string& body, const char* type, const std::string& csp) {
  // Copied because callers pass local strings that are gone before the library sends them.
  MHD_Response* r = mhd().createResponseFromBuffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (r == nullptr) return MHD_NO;
  mhd().addResponseHeader(r, "Content-Type", type);
  secure(r, csp, false);
  return queue(c, status, r);
}

}  // namespace

int WebServer::answer(MHD_Connection* connection, const char* url, const char* method) {
  const std::string path = url;
  const bool head = std::strcmp(method, "HEAD") == 0;
  if (!head && std::strcmp(method, "GET") != 0) {
    MHD_Response* r = mhd().createResponseFromBuffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    mhd().addResponseHeader(r, "Allow", "GET, HEAD");
    secure(r, csp_, false);
    return queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED, r);
  }
  if (path == "/events") {
    std::size_t streams = 0;
    for (const auto& client : clients_) streams += client->dropped ? 0 : 1;
    const MHD_ConnectionInfo* fdInfo = mhd().getConnectionInfo(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    const int fd = fdInfo != nullptr ? fdInfo->connect_fd : -1;
    if (streams >= kMaxPageClients) {
      console_.line("Web client " + socketPeer(fd) + " refused: " + std::to_string(kMaxPageClients) +
                    " page clients are connected");
      return text(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "too many page clients\n", "text/plain", csp_);
    }
    auto client = std::make_unique<PageClient>();
    client->server = this;
    client->connection = connection;
    client->fd = fd;
    client->peer = socketPeer(fd);
    // The snapshot is queued before the client joins clients_, so it comes first and later events
    // follow it without a gap. What is unread of it counts toward kQueueBytes at the next push.
    client->queue = snapshotEvent();
    MHD_Response* r = mhd().createResponseFromCallback(MHD_SIZE_UNKNOWN, std::size_t{16} * 1024, &readEvents,
                                                       client.get(), &freeClient);
    // Here the unique_ptr still owns the client and destroys it; the library calls freeClient()
    // only for a response it made.
    if (r == nullptr) return MHD_NO;
    // Must come before queue(), whose failure path looks for the client in clients_. Moving the
    // pointer leaves the object's address, already given to the response, unchanged.
    clients_.push_back(std::move(client));
    mhd().addResponseHeader(r, "Content-Type", "text/event-stream");
    secure(r, csp_, false);
    return queue(connection, MHD_HTTP_OK, r);
  }
  if (path == "/metrics") {
    std::string body;
    appendMetrics(body, metrics());
    return text(connection, MHD_HTTP_OK, body, "text/plain; version=0.0.4; charset=utf-8", csp_);
  }
  if (path == "/api/stations") {
    return text(connection, MHD_HTTP_OK, stations_.list().dump(-1, ' ', false, Json::error_handler_t::replace) + "\n",
                "application/json", csp_);
  }
  if (path == "/api/status") {
    return text(connection, MHD_HTTP_OK, statusJson().dump() + "\n", "application/json", csp_);
  }
  if (path == "/api/frames") {
    std::uint64_t since = 0;
    if (const char* value = mhd().lookupConnectionValue(connection, MHD_GET_ARGUMENT_KIND, "since")) {
      const std::string v = value;
      // Up to 19 digits fit 64 bits (9999999999999999999 is below 18446744073709551615), so
      // stoull() cannot throw.
      if (v.empty() || v.size() > 19 || v.find_first_not_of("0123456789") != std::string::npos) {
        return text(connection, MHD_HTTP_BAD_REQUEST, "since: a frame id, digits only\n", "text/plain", csp_);
      }
      since = std::stoull(v);
    }
    std::string body = "[";
    for (const auto& [id, json] : history_) {
      if (id <= since) continue;
      if (body.size() > 1) body += ',';
      body += json;
    }
    body += "]\n";
    return text(connection, MHD_HTTP_OK, body, "application/json", csp_);
  }
  const WebFiles::File* file = files_.find(path);
  if (file == nullptr) return text(connection, MHD_HTTP_NOT_FOUND, "not found\n", "text/plain", csp_);
  // Not copied: files_ must stay unchanged while the daemon runs, which open() ensures by closing
  // first.
  MHD_Response* r =
      mhd().createResponseFromBuffer(file->body.size(), const_cast<char*>(file->body.data()), MHD_RESPMEM_PERSISTENT);
  if (r == nullptr) return MHD_NO;
  mhd().addResponseHeader(r, "Content-Type", file->type.c_str());
  secure(r, csp_, false);
  return queue(connection, MHD_HTTP_OK, r);
}

void WebServer::runDaemon() {
  if (daemon_ == nullptr) return;
  // The library's epoll is edge-triggered: a connection it left with work
  // to do (more to write on a socket that takes it, one just resumed) gets
  // no new wake. A timeout of 0 says so: run it again until none is left.
  // Each run moves at most what the sockets take, so this ends.
  for (int round = 0; round < 1000; ++round) {
    mhd().run(daemon_);
    MHD_UNSIGNED_LONG_LONG timeout = 1;
    // MHD_NO means that no timeout is set, a positive one that there is time to wait; only 0 asks
    // for another round. After 1000 rounds the caller's loop gets its turn regardless.
    if (mhd().getTimeout(daemon_, &timeout) != MHD_YES || timeout > 0) break;
  }
}

// Needs calling at intervals, not only when a socket is ready: pending frames and the status are
// handled here. The library runs last so that what was just queued can go out in the same pass.
void WebServer::service() {
  if (daemon_ == nullptr) return;
  for (; pendingCount_ > 0; --pendingCount_) {
    takeFrame(pending_[pendingHead_]);
    pendingHead_ = (pendingHead_ + 1) % kPendingFrames;
  }
  if (pendingLost_ > 0) {
    console_.line("Web page: " + std::to_string(pendingLost_) + " frames not shown (the page fell behind)");
    pendingLost_ = 0;
  }
  const std::int64_t now = wallMicros();
  if (now - lastStatusMicros_ >= kStatusMicros) {
    lastStatusMicros_ = now;
    if (!clients_.empty()) push(statusEvent());
  }
  runDaemon();
}

// The index belongs to the set just filled, so serveReady() has to be given that same set.
void WebServer::addWaits(WaitSet& set) { waitIndex_ = daemon_ != nullptr ? set.add(epollFd_) : WaitSet::kNone; }

void WebServer::serveReady(const WaitSet& set) {
  if (waitIndex_ != WaitSet::kNone && set.readable(waitIndex_)) service();
}

// Counts unread stream bytes, not the frames in the ring.
std::size_t WebServer::pending() const {
  std::size_t n = 0;
  for (const auto& client : clients_) n += client->dropped ? 0 : client->waiting();
  return n;
}

void WebServer::close() {
  if (daemon_ == nullptr) return;
  // A last pass hands out pending frames and queued events as far as the sockets take them.
  service();
  stop();
}

void WebServer::stop() noexcept {
  if (daemon_ == nullptr) return;
  // Each stream ends once its queue is taken; the streams the library still
  // holds when the daemon stops are freed by it.
  for (const auto& client : clients_) {
    // A null server is what readEvents() takes as the end and what makes freeClient() delete the
    // client itself.
    client->server = nullptr;
    if (client->suspended) {
      // libmicrohttpd must not be stopped with suspended connections, so they are resumed before
      // stopDaemon().
      client->suspended = false;
      mhd().resumeConnection(client->connection);
    }
  }
  // Released, not destroyed: the library still holds these addresses and may use them until
  // stopDaemon() has run.
  for (auto& client : clients_) static_cast<void>(client.release());
  clients_.clear();
  mhd().stopDaemon(daemon_);
  daemon_ = nullptr;
  epollFd_ = -1;
}

}  // namespace quorvel
