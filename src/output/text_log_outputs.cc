#include "output/text_log_outputs.h"

#include "output/json_format.h"
#include "output/tnc2_format.h"

namespace {

void writeLine(LogStream& log, const std::string& line) {
  log.writeText(line);
  log.writeChar('\n');
  log.flush();
}

}  // namespace

void Tnc2LogOutput::frameReceived(const Frame& frame) {
  line_.clear();
  if (timestamps_) {
    appendIsoTime(line_, clock_->micros(frame));
    line_ += ' ';
  }
  appendTnc2(line_, frame.content(), frame.fcsOk);
  writeLine(log_, line_);
}

void JsonLogOutput::frameReceived(const Frame& frame) {
  line_.clear();
  appendJson(line_, frame, clock_->micros(frame), withPosition_);
  writeLine(log_, line_);
}
