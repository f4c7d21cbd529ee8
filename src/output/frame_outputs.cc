#include "output/frame_outputs.h"

#include "log/clock.h"

namespace quorvel {

bool FrameOutputs::open(const OutputOptions& options, FrameSink& log, ConsoleLines& console) {
  close();
  fanout_.clear();
  error_.clear();
  fanout_.add(log);
  pcap_.reset();

  // Capture file.
  if (!options.pcapPath.empty()) {
    if (!pcap_.open(options.pcapPath, *clock_)) {
      error_ = pcap_.error();
      return false;
    }
    fanout_.add(pcap_);
  }

  // Network outputs: monitor lines carry the time of day they went out.
  if (!network_.open(options, console, systemClock(), fanout_, error_)) {
    close();
    return false;
  }

  // MQTT: a broker that is away is waited for, not an error.
  if (!options.mqttUrl.empty()) {
    mqtt_ = std::make_unique<MqttOutput>(console);
    if (!mqtt_->open(options, *clock_, jsonPosition_, severalChannels_, error_)) {
      mqtt_.reset();
      close();
      return false;
    }
    fanout_.add(*mqtt_);
  }
  return true;
}

void FrameOutputs::service() {
  network_.service();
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

void FrameOutputs::BothIdle::serveReady(const WaitSet& set) {
  if (outputs_.network_.active()) outputs_.network_.serveReady(set);
  if (outputs_.mqtt_) outputs_.mqtt_->serveReady(set);
}

const std::string& FrameOutputs::error() const {
  if (!error_.empty()) return error_;
  // Capture file.
  return pcap_.error();
}

void FrameOutputs::close() {
  // Capture file.
  pcap_.close();
  network_.close();
  if (mqtt_) {
    mqtt_->close();
    mqtt_.reset();
  }
}

}  // namespace quorvel
