#pragma once

// Debian's chromium without a screen, driven over its DevTools protocol on
// a pair of pipes (--remote-debugging-pipe: commands on its descriptor 3,
// answers and events on 4, each message JSON ended by a NUL byte). One page,
// opened at a URL; JavaScript evaluated in it; a screenshot of it.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel {

class HeadlessBrowser {
 public:
  static constexpr const char* kProgram = "/usr/bin/chromium";
  static bool installed();

  HeadlessBrowser() = default;
  HeadlessBrowser(const HeadlessBrowser&) = delete;
  HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;
  ~HeadlessBrowser();

  // profileDir: a fresh folder for the browser's profile. False with
  // error() set when the browser or the page does not come up.
  bool open(const std::string& url, const std::string& profileDir, int width = 1280, int height = 900);
  // The value of a JavaScript expression (returned by value: JSON), or a
  // null with error() set when it threw or the browser did not answer.
  nlohmann::json evaluate(const std::string& expression);
  // Evaluates expression until it is true; false after timeoutMs.
  bool waitUntil(const std::string& expression, int timeoutMs);
  // The page as PNG bytes; empty on failure.
  std::vector<std::uint8_t> screenshot();
  const std::string& error() const { return error_; }

 private:
  nlohmann::json command(const std::string& method, const nlohmann::json& params, bool inPage, int timeoutMs = 20000);

  pid_t pid_ = -1;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  int nextId_ = 1;
  std::string sessionId_;
  std::string received_;
  std::string error_;
};

}  // namespace quorvel
