#include "output/frame_outputs.h"

#include <algorithm>
#include <chrono>

#include "log/clock.h"

namespace quorvel {

bool FrameOutputs::open(const OutputOptions& options, FrameSink& log, ConsoleLines& console) {
  if (!open(options, console)) return false;
  setLog(&log);
  return true;
}

bool FrameOutputs::open(const OutputOptions& options, ConsoleLines& console) {
  close();
  fanout_.clear();
  error_.clear();
  logSlot_.log = nullptr;
  fanout_.add(logSlot_);
  pcap_.reset();
  database_.reset();
  console_ = &console;
  dropsReported_ = 0;
  dropsReportedAtMs_ = 0;

  // Capture file.
  if (!options.pcapPath.empty()) {
    if (!pcap_.open(options.pcapPath, *clock_)) {
      error_ = pcap_.error();
      return false;
    }
    fanout_.add(pcap_);
  }

  // Database.
  if (!options.databasePath.empty()) {
    if (!database_.open(options.databasePath, *clock_, live_)) {
      error_ = database_.error();
      return false;
    }
    fanout_.add(database_);
  }

  // Network outputs: monitor lines carry the time of day they went out.
  if (!network_.open(options, console, systemClock(), *clock_, fanout_, error_)) {
    close();
    return false;
  }

  // MQTT: a broker that is away is waited for, not an error.
  if (!options.mqttUrl.empty()) {
    mqtt_ = std::make_unique<MqttOutput>(console);
    // As the log's JSON lines: a file's frames with their position.
    if (!mqtt_->open(options, *clock_, !live_, severalChannels_, error_)) {
      mqtt_.reset();
      close();
      return false;
    }
    fanout_.add(*mqtt_);
  }
  open_ = true;
  return true;
}

namespace {

// The console hears of a database that falls behind at most this often.
constexpr std::int64_t kDropReportMs = 10'000;

std::string dropLine(std::int64_t count) {
  return "database: " + std::to_string(count) + (count == 1 ? " frame" : " frames") +
         " not stored, the writer fell behind";
}

}  // namespace

void FrameOutputs::service() {
  network_.service();

  // Database.
  if (const std::int64_t dropped = database_.dropped(); dropped > dropsReported_ && console_ != nullptr) {
    const std::int64_t nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    if (dropsReported_ == 0 || nowMs - dropsReportedAtMs_ >= kDropReportMs) {
      console_->line(dropLine(dropped));
      dropsReported_ = dropped;
      dropsReportedAtMs_ = nowMs;
    }
  }

  // MQTT.
  if (mqtt_) mqtt_->service();
}

IdleService* FrameOutputs::idleService() {
  if (mqtt_) return &bothIdle_;
  return network_.active() ? &network_ : nullptr;
}

void FrameOutputs::BothIdle::addWaits(WaitSet& set) {
  if (outputs_.network_.active()) outputs_.network_.addWaits(set);
  if (outputs_.mqtt_) outputs_.mqtt_->addWaits(set);
}

int FrameOutputs::BothIdle::timeoutMs() const {
  const int network = outputs_.network_.active() ? outputs_.network_.timeoutMs() : -1;
  const int mqtt = outputs_.mqtt_ ? outputs_.mqtt_->timeoutMs() : -1;
  return network < 0 ? mqtt : mqtt < 0 ? network : std::min(network, mqtt);
}

void FrameOutputs::BothIdle::serveReady(const WaitSet& set) {
  if (outputs_.network_.active()) outputs_.network_.serveReady(set);
  if (outputs_.mqtt_) outputs_.mqtt_->serveReady(set);
}

void FrameOutputs::settle() {
  // Database.
  if (database_.isOpen()) database_.settle();
}

const std::string& FrameOutputs::error() const {
  if (!error_.empty()) return error_;
  // Capture file.
  if (pcap_.failed()) return pcap_.error();
  // Database.
  return database_.error();
}

void FrameOutputs::close() {
  open_ = false;
  // Capture file.
  pcap_.close();
  // Database: what the queue holds is written first; the run's count of
  // frames it could not take goes beside the totals.
  if (database_.isOpen()) {
    database_.close();
    if (database_.dropped() > 0 && console_ != nullptr) console_->line(dropLine(database_.dropped()));
  }
  network_.close();
  if (mqtt_) {
    mqtt_->close();
    mqtt_.reset();
  }
}

}  // namespace quorvel
