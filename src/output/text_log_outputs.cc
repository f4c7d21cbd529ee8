/*
 * Formats a frame into a reused buffer and writes it out whole; the line feed and flush follow
 * here because a LineFormat leaves the line end to its caller.
 */
#include "output/text_log_outputs.h"

#include <string>

#include "output/tnc2_format.h"

namespace quorvel {

void appendTnc2Line(std::string& out, const Frame& frame, std::int64_t micros, bool timestamps) {
  if (timestamps) {
    appendIsoTime(out, micros);
    out += ' ';
  }
  appendTnc2(out, frame.content(), frame.fcsOk);
}

void LineLogOutput::frameReceived(const Frame& frame) {
  line_.clear();
  if (channelPrefix_) {
    line_ += '[';
    line_ += std::to_string(frame.channel);
    line_ += "] ";
  }
  format_(line_, frame, clock_->micros(frame), option_);
  log_.writeText(line_);
  log_.writeChar('\n');
  log_.flush();
}

}  // namespace quorvel
