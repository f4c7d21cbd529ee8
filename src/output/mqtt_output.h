#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/frame.h"
#include "log/console_lines.h"
#include "output/byte_queue.h"
#include "output/frame_clock.h"
#include "output/mqtt_url.h"
#include "output/output_options.h"
#include "platform/wait_set.h"

struct mosquitto;

namespace quorvel {

// The audio level of one channel over the last report's stretch, in dBFS
// (-infinity for digital silence).
struct ChannelLevel {
  int channel = 1;
  double peakDbfs = 0.0;
  double rmsDbfs = 0.0;
};

// {"time":..., "channels":[{"channel":1,"peak_dbfs":-6.2,"rms_dbfs":-14.0}]}:
// the levels as PREFIX/levels carries them, to a tenth of a dB (null for
// digital silence); micros: the time of day.
void appendLevelsJson(std::string& out, std::span<const ChannelLevel> levels, std::int64_t micros);

// Frames to an MQTT broker through libmosquitto: each frame as its JSON line
// (json_format.h) to PREFIX/frames, and to PREFIX/frames/CHANNEL as well
// when several channels are decoded; the levels to PREFIX/levels; "online"
// retained at PREFIX/status while connected, "offline" there at the end and
// as the broker's last will when the receiver dies.
//
// The receiver never waits for the broker. frameReceived() puts the frame's
// line into a queue of fixed size (allocated at open); the run's thread
// hands queued lines to the library (service(), and whenever a frame comes)
// only while the connection is up and fewer than kMaxInFlight are still
// unwritten or unacknowledged, so the library's own queues stay small too.
// A frame that finds the queue full is dropped and counted. A thread of
// this output runs the library's network loop and reconnects with a
// growing delay after the broker goes away, for as long as the run lasts.
// Console lines (connected, lost, frames dropped) come from the run's
// thread, once per change.
class MqttOutput final : public FrameSink, public IdleService {
 public:
  // Handed to the library at most at a time: written but not yet
  // acknowledged (QoS 1), or queued in the library and not yet written.
  static constexpr int kMaxInFlight = 64;
  // The queue's bytes per frame it holds: a line of a long frame is longer,
  // most are far shorter.
  static constexpr std::size_t kBytesPerFrame = 1024;
  // The first wait before a new attempt, and the longest.
  static constexpr int kFirstRetryMs = 500;
  static constexpr int kLongestRetryMs = 30'000;
  // How long close() waits for what is queued to reach the broker.
  static constexpr int kCloseWaitMs = 5'000;

  explicit MqttOutput(ConsoleLines& console) : console_(console) {}
  MqttOutput(const MqttOutput&) = delete;
  MqttOutput& operator=(const MqttOutput&) = delete;
  ~MqttOutput() override { close(); }

  // Starts connecting (a broker that cannot be reached is no error: the
  // output keeps trying). False with error set for what the options get
  // wrong that parsing could not see (a password file that cannot be read, a
  // password without a user name, a CA file the library refuses).
  // withPosition and channelTopics: the frames' JSON has their position in
  // the input; several channels are decoded.
  bool open(const OutputOptions& options, FrameClock& clock, bool withPosition, bool channelTopics, std::string& error);
  bool active() const { return mosq_ != nullptr; }

  void frameReceived(const Frame& frame) override;
  // A live input's levels, every few seconds; left out while the broker is
  // away (a stale level is of no use).
  void levelsMeasured(std::span<const ChannelLevel> levels, std::int64_t micros);

  // Hands queued lines on and reports what changed; never blocks.
  void service();
  // Waits up to kCloseWaitMs for the queue to go out (while the broker is
  // there), sets the status offline, disconnects, ends the network thread
  // and writes the totals line.
  void close();

  // Wakes a waiting run when the connection comes back or the library has
  // room again, so queued lines go out while the input is quiet.
  void addWaits(WaitSet& set) override;
  void serveReady(const WaitSet& set) override;

  std::int64_t published() const { return published_; }
  std::int64_t dropped() const { return dropped_; }

 private:
  enum class Kind : std::uint8_t { kFrame, kLevels };

  bool push(Kind kind, int channel, const std::string& line);
  void drain();
  void report();
  void networkLoop();
  void wake();

  static void onConnect(mosquitto* mosq, void* self, int rc);
  static void onDisconnect(mosquitto* mosq, void* self, int rc);
  static void onPublish(mosquitto* mosq, void* self, int mid);

  ConsoleLines& console_;
  mosquitto* mosq_ = nullptr;
  MqttUrl url_;
  int qos_ = 0;
  FrameClock* clock_ = nullptr;
  bool withPosition_ = false;
  bool channelTopics_ = false;
  std::string framesTopic_;
  std::string levelsTopic_;
  std::string statusTopic_;

  // The run's thread only.
  ByteQueue queue_;
  std::size_t queuedFrames_ = 0;
  std::size_t maxFrames_ = 0;
  std::string line_;
  std::vector<std::uint8_t> entry_;
  // entry_ is taken out of the queue and not yet handed to the library.
  bool holding_ = false;
  std::string topic_;
  std::int64_t published_ = 0;
  std::int64_t dropped_ = 0;
  // What the console was last told: 0 nothing yet, 1 connected, 2 away.
  int shown_ = 0;
  std::uint64_t shownConnects_ = 0;
  std::int64_t outageDrops_ = 0;
  bool outageFullShown_ = false;

  // Set by the network thread, read by the run's thread.
  std::atomic<bool> connected_{false};
  std::atomic<std::uint64_t> connects_{0};
  std::atomic<bool> attempted_{false};  // the first attempt has an outcome
  std::atomic<int> inFlight_{0};
  std::atomic<int> lastError_{0};  // the last failure's errno, or -(libmosquitto code)
  std::atomic<int> offlineMid_{-1};
  std::atomic<int> statusMid_{-1};  // the last "online"
  std::atomic<bool> offlineSent_{false};

  // The network thread and its stop request.
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  int wakeFd_ = -1;
  std::size_t wakeIndex_ = WaitSet::kNone;
};

}  // namespace quorvel
