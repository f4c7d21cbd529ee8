/*
 * Gives each channel's log its own name and puts the channel's prefix in front of its lines, for
 * the log on standard output and for console lines alike. With an empty prefix both paths hand the
 * text through unchanged.
 */
#include "decode/channel_logs.h"

#include <algorithm>

namespace quorvel {

std::string channelLogName(std::string_view name, int channel) {
  const std::size_t slash = name.rfind('/');
  const std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
  // The last dot may belong to a folder: in "a.d/hf" it is at 1, before base 4, so the number goes
  // at the end, "a.d/hf-2".
  std::size_t dot = name.rfind('.');
  // A dot that starts the file's name (".log") is not an extension's.
  if (dot == std::string_view::npos || dot <= base) dot = name.size();
  std::string result(name.substr(0, dot));
  result += '-';
  result += std::to_string(channel);
  result += name.substr(dot);
  return result;
}

void ChannelLogFiles::init(LogFiles& files, std::string_view prefix) {
  files_ = &files;
  prefixed_.prefix = prefix;
  prefixed_.atLineStart = true;
}

LogFile* ChannelLogFiles::console() {
  LogFile* console = files_->console();
  if (prefixed_.prefix.empty()) return console;
  prefixed_.console = console;
  return &prefixed_;
}

int ChannelLogFiles::PrefixedConsole::write(const char* data, std::size_t size) {
  // The log hands over whole groups of lines; each line goes out with its
  // prefix in one write where it fits the buffer.
  std::array<char, 4096> out;
  std::size_t used = 0;
  auto put = [&](const char* bytes, std::size_t n) {
    while (n > 0) {
      if (used == out.size()) {
        if (const int error = console->write(out.data(), used); error != 0) return error;
        used = 0;
      }
      const std::size_t step = std::min(n, out.size() - used);
      std::copy_n(bytes, step, out.data() + used);
      used += step;
      bytes += step;
      n -= step;
    }
    return 0;
  };
  for (std::size_t i = 0; i < size;) {
    if (atLineStart) {
      if (const int error = put(prefix.data(), prefix.size()); error != 0) return error;
      atLineStart = false;
    }
    // Text without a final newline leaves atLineStart false, so the next write continues that line
    // without a second prefix.
    const char* end = std::find(data + i, data + size, '\n');
    const std::size_t length = static_cast<std::size_t>(end - (data + i)) + (end == data + size ? 0 : 1);
    if (const int error = put(data + i, length); error != 0) return error;
    atLineStart = end != data + size;
    i += length;
  }
  // The buffer lives only for this call, so the rest must go out now.
  return used == 0 ? 0 : console->write(out.data(), used);
}

void PrefixedConsoleLines::line(std::string_view text) {
  if (prefix_.empty()) {
    console_->line(text);
    return;
  }
  // After the program's name, where a line has it.
  constexpr std::string_view kProgram = "quorvel-decode: ";
  std::size_t used = 0;
  const auto put = [&](std::string_view part) {
    // Prefix and text share 512 characters; what does not fit is cut off.
    const std::size_t n = std::min(part.size(), buffer_.size() - used);
    std::copy_n(part.data(), n, buffer_.data() + used);
    used += n;
  };
  // With prefix "[2] ", "quorvel-decode: x" becomes "quorvel-decode: [2] x".
  if (text.starts_with(kProgram)) {
    put(kProgram);
    text.remove_prefix(kProgram.size());
  }
  put(prefix_);
  put(text);
  console_->line(std::string_view(buffer_.data(), used));
}

}  // namespace quorvel
