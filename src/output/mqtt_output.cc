#include "output/mqtt_output.h"

#include <mosquitto.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "output/json_format.h"
#include "platform/shared_library.h"

namespace quorvel {

namespace {

using Json = nlohmann::ordered_json;

// Seconds between the keep-alive pings: the broker gives the last will to
// the subscribers this and half again after a receiver went silent.
constexpr int kKeepAliveSeconds = 30;
// An entry's head in the queue: the line's length (4 bytes, low first), its
// kind and its channel.
constexpr std::size_t kHead = 6;

Json decibels(double value) {
  if (!std::isfinite(value)) return nullptr;
  return std::round(value * 10.0) / 10.0;
}

// libmosquitto, and the TLS libraries under it, are loaded only when a run
// publishes to a broker: once, on the first open, for the whole process,
// and set up once (never torn down: a later run may use it again).
struct Mosquitto {
  decltype(&mosquitto_lib_init) libInit = nullptr;
  decltype(&mosquitto_connect_async) connectAsync = nullptr;
  decltype(&mosquitto_connect_callback_set) connectCallbackSet = nullptr;
  decltype(&mosquitto_destroy) destroy = nullptr;
  decltype(&mosquitto_disconnect) disconnect = nullptr;
  decltype(&mosquitto_disconnect_callback_set) disconnectCallbackSet = nullptr;
  decltype(&mosquitto_int_option) intOption = nullptr;
  decltype(&mosquitto_loop) loop = nullptr;
  decltype(&mosquitto_new) create = nullptr;
  decltype(&mosquitto_publish) publish = nullptr;
  decltype(&mosquitto_publish_callback_set) publishCallbackSet = nullptr;
  decltype(&mosquitto_reconnect_async) reconnectAsync = nullptr;
  decltype(&mosquitto_strerror) strerror = nullptr;
  decltype(&mosquitto_threaded_set) threadedSet = nullptr;
  decltype(&mosquitto_tls_set) tlsSet = nullptr;
  decltype(&mosquitto_username_pw_set) usernamePwSet = nullptr;
  decltype(&mosquitto_will_set) willSet = nullptr;
  std::string error;  // why it could not be loaded, or empty
};

const Mosquitto& lib() {
  static const Mosquitto mosquitto = [] {
    Mosquitto m;
    SharedLibrary library;
    if (!library.open(QUORVEL_MOSQUITTO_SONAME) || !library.bind("mosquitto_connect_async", m.connectAsync) ||
        !library.bind("mosquitto_connect_callback_set", m.connectCallbackSet) ||
        !library.bind("mosquitto_destroy", m.destroy) || !library.bind("mosquitto_disconnect", m.disconnect) ||
        !library.bind("mosquitto_disconnect_callback_set", m.disconnectCallbackSet) ||
        !library.bind("mosquitto_int_option", m.intOption) || !library.bind("mosquitto_lib_init", m.libInit) ||
        !library.bind("mosquitto_loop", m.loop) || !library.bind("mosquitto_new", m.create) ||
        !library.bind("mosquitto_publish", m.publish) ||
        !library.bind("mosquitto_publish_callback_set", m.publishCallbackSet) ||
        !library.bind("mosquitto_reconnect_async", m.reconnectAsync) ||
        !library.bind("mosquitto_strerror", m.strerror) || !library.bind("mosquitto_threaded_set", m.threadedSet) ||
        !library.bind("mosquitto_tls_set", m.tlsSet) || !library.bind("mosquitto_username_pw_set", m.usernamePwSet) ||
        !library.bind("mosquitto_will_set", m.willSet)) {
      m.error = library.error();
    } else {
      m.libInit();
    }
    return m;
  }();
  return mosquitto;
}

std::string failureText(int error) {
  if (error > 0) return std::strerror(error);
  if (error < 0) return lib().strerror(-error);
  return "no answer";
}

std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void appendLevelsJson(std::string& out, std::span<const ChannelLevel> levels, std::int64_t micros) {
  Json j;
  std::string time;
  appendIsoTime(time, micros);
  j["time"] = time;
  Json channels = Json::array();
  for (const ChannelLevel& level : levels) {
    channels.push_back(Json{
        {"channel", level.channel}, {"peak_dbfs", decibels(level.peakDbfs)}, {"rms_dbfs", decibels(level.rmsDbfs)}});
  }
  j["channels"] = std::move(channels);
  out += j.dump();
}

bool MqttOutput::open(const OutputOptions& options, FrameClock& clock, bool withPosition, bool channelTopics,
                      std::string& error) {
  close();
  if (options.mqttUrl.empty()) return true;
  if (!parseMqttUrl(options.mqttUrl, url_, error)) {
    error = "--mqtt: " + error;
    return false;
  }
  std::string password;
  bool hasPassword = false;
  if (!options.mqttPasswordFile.empty()) {
    std::ifstream file(options.mqttPasswordFile);
    if (!file || !std::getline(file, password)) {
      error = "--mqtt-password-file " + options.mqttPasswordFile + ": cannot be read";
      return false;
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    hasPassword = true;
  } else if (const char* env = std::getenv("QUORVEL_MQTT_PASSWORD"); env != nullptr) {
    password = env;
    hasPassword = true;
  }
  if (hasPassword && url_.user.empty()) {
    error = "--mqtt: a password is given but the URL names no user (mqtt://USER@HOST/PREFIX)";
    return false;
  }

  qos_ = options.mqttQos;
  clock_ = &clock;
  withPosition_ = withPosition;
  channelTopics_ = channelTopics;
  framesTopic_ = url_.prefix + "/frames";
  levelsTopic_ = url_.prefix + "/levels";
  statusTopic_ = url_.prefix + "/status";
  maxFrames_ = options.mqttQueue;
  queue_ = ByteQueue(maxFrames_ * kBytesPerFrame);
  queuedFrames_ = 0;
  published_ = dropped_ = 0;
  shown_ = 0;
  shownConnects_ = 0;
  outageDrops_ = 0;
  outageFullShown_ = false;
  connected_ = false;
  connects_ = 0;
  attempted_ = false;
  inFlight_ = 0;
  lastError_ = 0;
  offlineMid_ = -1;
  statusMid_ = -1;
  offlineSent_ = false;
  holding_ = false;
  stop_ = false;

  if (!lib().error.empty()) {
    error = "--mqtt: " + lib().error;
    return false;
  }
  // A clean session with an id of the library's making: receivers never
  // share one, and a restarted receiver owes the broker nothing.
  mosq_ = lib().create(nullptr, true, this);
  if (mosq_ == nullptr) {
    error = "--mqtt: the MQTT library cannot be set up";
    return false;
  }
  auto failed = [&](const std::string& what) {
    error = "--mqtt: " + what;
    lib().destroy(mosq_);
    mosq_ = nullptr;
    return false;
  };
  // The run's thread publishes while the network thread reads and writes.
  lib().threadedSet(mosq_, true);
  lib().connectCallbackSet(mosq_, onConnect);
  lib().disconnectCallbackSet(mosq_, onDisconnect);
  lib().publishCallbackSet(mosq_, onPublish);
  if (!url_.user.empty() &&
      lib().usernamePwSet(mosq_, url_.user.c_str(), hasPassword ? password.c_str() : nullptr) != 0) {
    return failed("the user name or password is refused by the MQTT library");
  }
  static constexpr const char kOffline[] = "offline";
  if (lib().willSet(mosq_, statusTopic_.c_str(), sizeof kOffline - 1, kOffline, 1, true) != 0) {
    return failed("the topic prefix is refused by the MQTT library: " + url_.prefix);
  }
  if (url_.tls) {
    int rc = 0;
    if (!options.mqttCafile.empty()) {
      // The library only checks the file when it connects: read it now, so
      // that a wrong name is an error at the start, not a silent retry.
      if (!std::ifstream(options.mqttCafile)) return failed("--mqtt-cafile " + options.mqttCafile + ": cannot be read");
      rc = lib().tlsSet(mosq_, options.mqttCafile.c_str(), nullptr, nullptr, nullptr, nullptr);
    } else {
      rc = lib().intOption(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    }
    if (rc != 0) return failed(std::string("TLS cannot be set up: ") + lib().strerror(rc));
  }

  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) return failed(std::string("eventfd: ") + std::strerror(errno));
  thread_ = std::thread(&MqttOutput::networkLoop, this);
  return true;
}

void MqttOutput::networkLoop() {
  // The first attempt here too: a host name is looked up on this thread,
  // never on the run's.
  int rc = lib().connectAsync(mosq_, url_.host.c_str(), url_.port, kKeepAliveSeconds);
  bool socket = rc == MOSQ_ERR_SUCCESS;
  if (!socket) {
    lastError_ = rc == MOSQ_ERR_ERRNO ? errno : -rc;
    attempted_ = true;
  }
  int delayMs = kFirstRetryMs;
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (socket) {
      lock.unlock();
      rc = lib().loop(mosq_, 1000, 1);
      lock.lock();
      if (rc == MOSQ_ERR_SUCCESS) {
        if (connected_) delayMs = kFirstRetryMs;
        continue;
      }
      lastError_ = rc == MOSQ_ERR_ERRNO ? errno : -rc;
      // A connection that never got its answer from the broker.
      if (!connected_) attempted_ = true;
    }
    // Away: try again after a delay that grows to its longest.
    stopped_.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return stop_; });
    if (stop_) break;
    delayMs = std::min(delayMs * 2, kLongestRetryMs);
    lock.unlock();
    rc = lib().reconnectAsync(mosq_);
    lock.lock();
    socket = rc == MOSQ_ERR_SUCCESS;
    if (!socket) lastError_ = rc == MOSQ_ERR_ERRNO ? errno : -rc;
  }
}

void MqttOutput::onConnect(mosquitto* mosq, void* self, int rc) {
  auto& out = *static_cast<MqttOutput*>(self);
  if (rc != 0) {
    // Refused (a bad user name or password, not allowed): the loop ends the
    // connection and tries again later.
    out.lastError_ = -MOSQ_ERR_CONN_REFUSED;
    out.attempted_ = true;
    return;
  }
  static constexpr const char kOnline[] = "online";
  int mid = 0;
  if (lib().publish(mosq, &mid, out.statusTopic_.c_str(), sizeof kOnline - 1, kOnline, 1, true) == 0) {
    out.statusMid_ = mid;
  }
  // What was handed to the library at QoS 0 and not written went with the
  // old connection; at QoS 1 the library sends it again.
  if (out.qos_ == 0) out.inFlight_ = 0;
  // In this order: whoever sees the attempt's outcome sees the connection.
  out.connected_ = true;
  ++out.connects_;
  out.attempted_ = true;
  out.wake();
}

void MqttOutput::onDisconnect(mosquitto* mosq, void* self, int rc) {
  static_cast<void>(mosq);
  static_cast<void>(rc);
  static_cast<MqttOutput*>(self)->connected_ = false;
}

void MqttOutput::onPublish(mosquitto* mosq, void* self, int mid) {
  static_cast<void>(mosq);
  auto& out = *static_cast<MqttOutput*>(self);
  if (mid == out.offlineMid_) {
    out.offlineSent_ = true;
    return;
  }
  if (mid == out.statusMid_) return;
  if (out.inFlight_ > 0) --out.inFlight_;
  out.wake();
}

void MqttOutput::wake() {
  const std::uint64_t one = 1;
  // A full counter still wakes the reader; nothing else can go wrong.
  static_cast<void>(::write(wakeFd_, &one, sizeof one));
}

bool MqttOutput::push(Kind kind, int channel, const std::string& line) {
  if (queuedFrames_ >= maxFrames_ || kHead + line.size() > queue_.capacity() - queue_.size()) return false;
  std::uint8_t head[kHead];
  const auto length = static_cast<std::uint32_t>(line.size());
  for (int i = 0; i < 4; ++i) head[i] = static_cast<std::uint8_t>(length >> (8 * i));
  head[4] = static_cast<std::uint8_t>(kind);
  head[5] = static_cast<std::uint8_t>(channel);
  queue_.push(head);
  queue_.push({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
  ++queuedFrames_;
  return true;
}

void MqttOutput::frameReceived(const Frame& frame) {
  if (mosq_ == nullptr) return;
  line_.clear();
  appendJson(line_, frame, clock_->micros(frame), withPosition_);
  if (!push(Kind::kFrame, frame.channel, line_)) {
    ++dropped_;
    ++outageDrops_;
  }
  drain();
}

void MqttOutput::levelsMeasured(std::span<const ChannelLevel> levels, std::int64_t micros) {
  if (mosq_ == nullptr || !connected_) return;
  line_.clear();
  appendLevelsJson(line_, levels, micros);
  push(Kind::kLevels, 0, line_);
  drain();
}

void MqttOutput::drain() {
  while ((holding_ || queuedFrames_ > 0) && connected_ && inFlight_ < kMaxInFlight) {
    if (!holding_) {
      // The entry whole, also where it wraps round the ring's end.
      entry_.clear();
      std::size_t need = kHead;
      for (bool head = true;; head = false) {
        while (entry_.size() < need) {
          const std::span<const std::uint8_t> part = queue_.front();
          const std::size_t n = std::min(part.size(), need - entry_.size());
          entry_.insert(entry_.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(n));
          queue_.pop(n);
        }
        if (!head) break;
        need = kHead + (entry_[0] | entry_[1] << 8 | entry_[2] << 16 | static_cast<std::size_t>(entry_[3]) << 24);
      }
      --queuedFrames_;
      holding_ = true;
    }
    const auto kind = static_cast<Kind>(entry_[4]);
    const int channel = entry_[5];
    const auto length = static_cast<int>(entry_.size() - kHead);
    const std::uint8_t* payload = entry_.data() + kHead;
    const std::string& topic = kind == Kind::kLevels ? levelsTopic_ : framesTopic_;
    ++inFlight_;
    const int rc = lib().publish(mosq_, nullptr, topic.c_str(), length, payload, qos_, false);
    if (rc != MOSQ_ERR_SUCCESS) --inFlight_;
    // The connection went between the check and the call: the entry is
    // held for the next one.
    if (rc == MOSQ_ERR_NO_CONN) return;
    holding_ = false;
    if (kind != Kind::kFrame) continue;
    if (rc != MOSQ_ERR_SUCCESS) {
      // A line the library will not take can never go out.
      ++dropped_;
      continue;
    }
    ++published_;
    if (channelTopics_) {
      topic_ = framesTopic_ + "/" + std::to_string(channel);
      ++inFlight_;
      if (lib().publish(mosq_, nullptr, topic_.c_str(), length, payload, qos_, false) != MOSQ_ERR_SUCCESS) {
        --inFlight_;
      }
    }
  }
}

void MqttOutput::report() {
  const std::string broker = "MQTT broker " + url_.endpoint();
  const bool attempted = attempted_;
  const bool up = connected_;
  const std::uint64_t connects = connects_;
  if (up && connects != shownConnects_) {
    if (shown_ == 0) {
      console_.line(broker + " connected, topics " + url_.prefix + "/...");
    } else {
      console_.line(broker + " connected again, " + std::to_string(outageDrops_) +
                    (outageDrops_ == 1 ? " frame" : " frames") + " dropped while it was away");
    }
    shown_ = 1;
    shownConnects_ = connects;
    outageDrops_ = 0;
    outageFullShown_ = false;
    return;
  }
  if (up) return;
  if (shown_ == 1) {
    console_.line(broker + ": connection lost (" + failureText(lastError_) + "), trying again");
    shown_ = 2;
  } else if (shown_ == 0 && attempted) {
    console_.line(broker + " not reachable (" + failureText(lastError_) +
                  "), trying again; frames are queued meanwhile");
    shown_ = 2;
    outageDrops_ = dropped_;
  }
  if (outageDrops_ > 0 && !outageFullShown_) {
    console_.line(broker + " away and " + std::to_string(maxFrames_) +
                  " frames queued: frames are dropped until it is back");
    outageFullShown_ = true;
  }
}

void MqttOutput::service() {
  if (mosq_ == nullptr) return;
  drain();
  report();
}

void MqttOutput::addWaits(WaitSet& set) { wakeIndex_ = mosq_ != nullptr ? set.add(wakeFd_) : WaitSet::kNone; }

void MqttOutput::serveReady(const WaitSet& set) {
  if (mosq_ == nullptr || wakeIndex_ == WaitSet::kNone || !set.readable(wakeIndex_)) return;
  std::uint64_t count = 0;
  static_cast<void>(::read(wakeFd_, &count, sizeof count));
  service();
}

void MqttOutput::close() {
  if (mosq_ == nullptr) return;
  // A short run may end before the first connection is made.
  const std::int64_t end = nowMillis() + kCloseWaitMs;
  while (nowMillis() < end) {
    drain();
    const bool waiting = connected_ ? holding_ || queuedFrames_ > 0 || inFlight_ > 0 : !attempted_;
    if (!waiting) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  report();
  if (connected_) {
    static constexpr const char kOffline[] = "offline";
    int mid = 0;
    offlineMid_ = -2;
    if (lib().publish(mosq_, &mid, statusTopic_.c_str(), sizeof kOffline - 1, kOffline, 1, true) == 0) {
      offlineMid_ = mid;
      const std::int64_t until = nowMillis() + 2000;
      while (!offlineSent_ && connected_ && nowMillis() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    lib().disconnect(mosq_);
  }
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopped_.notify_all();
  thread_.join();
  lib().destroy(mosq_);
  mosq_ = nullptr;
  ::close(wakeFd_);
  wakeFd_ = -1;
  // What never reached the library is lost as well.
  const auto unsent = static_cast<std::int64_t>(queuedFrames_) + (holding_ ? 1 : 0);
  holding_ = false;
  dropped_ += unsent;
  queue_ = ByteQueue();
  queuedFrames_ = 0;
  console_.line("MQTT: " + std::to_string(published_) + (published_ == 1 ? " frame" : " frames") + " published, " +
                std::to_string(dropped_) + " dropped");
}

}  // namespace quorvel
