/*
 * Writes one WebMetrics snapshot as Prometheus text, appended to what out already holds. For each
 * metric, family writes the HELP and TYPE lines once and sample adds the value lines under them.
 * The format wants the samples of a family together, so the channels are gone through anew for
 * each family instead of each channel listing all its metrics.
 */
#include "output/metrics_text.h"

#include <cmath>
#include <cstdio>
#include <functional>

namespace quorvel {

namespace {

// The format spells the special values its own way, where printf would give nan and inf. Ten
// significant digits keep a count such as 12345678 whole; plain %g would make it 1.23457e+07.
std::string number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[40];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

void family(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// labels come without braces but already quoted and separated by commas; when empty, the braces
// are left out too. Channel 2 with 5 good frames gives
// quorvel_frames_total{channel="2",result="good"} 5.
void sample(std::string& out, const char* name, const std::string& labels, double value) {
  out += name;
  if (!labels.empty()) out += "{" + labels + "}";
  out += ' ' + number(value) + '\n';
}

// Without braces, so that a caller can add further labels after it.
std::string channelLabel(const WebMetrics::Channel& c) {
  return "channel=\"" + std::to_string(c.status.channel) + "\"";
}

// One family with a sample per channel.
void perChannel(std::string& out, const WebMetrics& m, const char* name, const char* type, const char* help,
                const std::function<double(const WebMetrics::Channel&)>& value) {
  family(out, name, type, help);
  for (const auto& c : m.channels) sample(out, name, channelLabel(c), value(c));
}

}  // namespace

void appendMetrics(std::string& out, const WebMetrics& m) {
  family(out, "quorvel_frames_total", "counter", "Frames received by channel and result of the FCS check.");
  // Two samples per channel, told apart by the result label, so perChannel with its single value
  // does not fit here.
  for (const auto& c : m.channels) {
    sample(out, "quorvel_frames_total", channelLabel(c) + ",result=\"good\"", c.status.counters.good);
    sample(out, "quorvel_frames_total", channelLabel(c) + ",result=\"crc_error\"", c.status.counters.crcErrors);
  }
  perChannel(out, m, "quorvel_fx25_frames_total", "counter", "Frames recovered from FX.25 code blocks.",
             [](const auto& c) { return c.status.fx25.recovered; });
  perChannel(out, m, "quorvel_fx25_symbols_corrected_total", "counter",
             "Reed-Solomon symbols corrected in FX.25 code blocks.",
             [](const auto& c) { return c.status.fx25.symbolsCorrected; });
  perChannel(out, m, "quorvel_repaired_frames_total", "counter", "Good frames whose FCS matched after a bit repair.",
             [](const auto& c) { return c.status.counters.repaired; });
  perChannel(out, m, "quorvel_repair_flipped_total", "counter", "Bits flipped by frame repair.",
             [](const auto& c) { return static_cast<double>(c.bitsRepaired); });
  family(out, "quorvel_audio_peak_dbfs", "gauge", "Peak level of the channel's recent audio in dBFS.");
  for (const auto& c : m.channels) {
    // A channel without a level gets no sample, since any number would read as a measurement; the
    // HELP and TYPE lines are written regardless.
    if (c.status.hasLevel()) sample(out, "quorvel_audio_peak_dbfs", channelLabel(c), c.status.peakDbfs);
  }
  family(out, "quorvel_audio_rms_dbfs", "gauge", "RMS level of the channel's recent audio in dBFS.");
  for (const auto& c : m.channels) {
    if (c.status.hasLevel()) sample(out, "quorvel_audio_rms_dbfs", channelLabel(c), c.status.rmsDbfs);
  }
  family(out, "quorvel_overloads_total", "counter", "Demodulator window overloads.");
  sample(out, "quorvel_overloads_total", "", static_cast<double>(m.overloads));
  family(out, "quorvel_lost_transitions_total", "counter", "Transitions lost to a full capture ring.");
  sample(out, "quorvel_lost_transitions_total", "", static_cast<double>(m.lostTransitions));
  family(out, "quorvel_clients", "gauge", "Clients connected, by output.");
  sample(out, "quorvel_clients", "output=\"kiss\"", static_cast<double>(m.kissClients));
  sample(out, "quorvel_clients", "output=\"agw\"", static_cast<double>(m.agwClients));
  sample(out, "quorvel_clients", "output=\"http\"", static_cast<double>(m.pageClients));
  family(out, "quorvel_uptime_seconds", "gauge", "Seconds since the web server started.");
  sample(out, "quorvel_uptime_seconds", "", m.uptimeSeconds);
  family(out, "quorvel_build_info", "gauge", "The program's version; always 1.");
  // A sample's value can only be a number, so the version text travels as a label.
  sample(out, "quorvel_build_info", "version=\"" + m.version + "\"", 1);
}

}  // namespace quorvel
