#pragma once

// A console driven by a script, for running the whole program in-process:
// answers in, the exact screen transcript out.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>

#include "platform/console.h"

namespace quorvel {

class ScriptedConsole : public Console {
 public:
  std::deque<std::string> lines;  // answers to line reads, without their ends
  std::deque<int> keys;           // answers to key reads
  // The screen: output, "[clear]" for a cleared screen, and the echo of each
  // line read (the line and CR LF), as a terminal shows it.
  std::string transcript;
  std::string errors;  // the error reports, each ending with CR LF
  int writeError = 0;  // errno that every write reports from now on
  // Runs each time the run loop sleeps; may push intervals or add keys.
  // Without it a sleep with no key left would never end: RETURN is supplied
  // and the test fails.
  std::function<void()> onWait;
  int waits = 0;

  void reportError(std::string_view message) override {
    errors.append(message);
    errors.append("\r\n");
  }

 protected:
  int writeBytes(std::string_view bytes) override {
    if (writeError != 0) return writeError;
    transcript.append(bytes);
    return 0;
  }
  int clearBytes() override { return writeBytes("[clear]"); }
  int readLine(std::string& line) override {
    if (lines.empty()) return kEnd;
    line = lines.front();
    lines.pop_front();
    return writeBytes(line + "\r\n");
  }
  int readKeyCode(int& key) override {
    if (keys.empty()) return kEnd;
    key = keys.front();
    keys.pop_front();
    return 0;
  }
  int pollKey(bool& waiting) override {
    waiting = !keys.empty();
    return 0;
  }
  int waitReadable(int, IdleService*, int) override {
    ++waits;
    if (onWait && waits < 100000) {
      onWait();
    } else if (keys.empty()) {
      ADD_FAILURE() << "the run waits for a key that never comes";
      keys.push_back(kKeyReturn);
    }
    return 0;
  }
};

}  // namespace quorvel
