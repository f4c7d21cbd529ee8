/*
 * Drives a browser process through JSON messages on two pipes. open forks it, creates a page,
 * attaches to it and navigates; evaluate, waitUntil and screenshot then go through command, which
 * sends one request and waits for the answer with the same id. received_ carries bytes not yet
 * used from one call to the next, and error_ keeps the latest failure, since success does not
 * clear it.
 */
#include "support/headless_browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace quorvel {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// count is the number of bits not yet written out. T and W (19 and 22) give 12 bits, 1238; shifted
// right by 4 that is 77, the letter M, and 4 bits wait for the next character. Padding and line
// breaks are skipped, and bits left at the end are dropped.
std::vector<std::uint8_t> base64Decode(const std::string& text) {
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else
      continue;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

}  // namespace

bool HeadlessBrowser::installed() { return ::access(kProgram, X_OK) == 0; }

HeadlessBrowser::~HeadlessBrowser() {
  if (toBrowser_ >= 0) ::close(toBrowser_);
  if (fromBrowser_ >= 0) ::close(fromBrowser_);
  if (pid_ > 0) {
    // Its own process group: the renderers and helpers go with it.
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// After a failure past the fork the process is left for the destructor to kill. Success does not
// mean that the page has finished loading; waitUntil can test for that.
bool HeadlessBrowser::open(const std::string& url, const std::string& profileDir, int width, int height) {
  int commands[2];
  int answers[2];
  if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return false;
  }
  std::vector<std::string> argv = {kProgram,
                                   "--headless",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-dev-shm-usage",
                                   "--remote-debugging-pipe",
                                   "--user-data-dir=" + profileDir,
                                   "--window-size=" + std::to_string(width) + "," + std::to_string(height)};
  // The sandbox needs a user without root's rights.
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  argv.push_back("about:blank");
  // Taken once argv is complete, as a later push_back could move the strings and leave these
  // pointers dangling.
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) {
    error_ = "fork failed";
    return false;
  }
  // Both processes call setpgid, so the group exists whichever runs first and the destructor can
  // kill it by -pid_.
  if (pid_ == 0) {
    ::setpgid(0, 0);
    // Descriptors 3 and 4 as the protocol wants them; dup2 clears CLOEXEC.
    const int in = ::fcntl(commands[0], F_DUPFD_CLOEXEC, 10);
    // Copies at 10 or above cannot be overwritten by the dup2 onto 3 or 4. They also keep source
    // and target apart: dup2 of 3 onto 3 would do nothing and leave CLOEXEC set.
    const int out = ::fcntl(answers[1], F_DUPFD_CLOEXEC, 10);
    ::dup2(in, 3);
    ::dup2(out, 4);
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, 1);
    ::dup2(quiet, 2);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);
  ::close(commands[0]);
  ::close(answers[1]);
  toBrowser_ = commands[1];
  fromBrowser_ = answers[0];

  const Json target = command("Target.createTarget", {{"url", "about:blank"}}, false);
  if (!target.contains("targetId")) return false;
  // flatten lets the page's messages share this pipe, marked by the sessionId that command adds.
  const Json attached = command("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}}, false);
  if (!attached.contains("sessionId")) return false;
  sessionId_ = attached["sessionId"];
  // Set before navigation so that the page is laid out at this size from the start; scale 1 makes
  // one CSS pixel one image pixel.
  command("Emulation.setDeviceMetricsOverride",
          {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}}, true);
  const Json navigated = command("Page.navigate", {{"url", url}}, true);
  // A failed load is still an answered command, told apart by errorText.
  if (navigated.is_null() || navigated.contains("errorText")) {
    if (error_.empty()) error_ = "navigation failed: " + navigated.dump();
    return false;
  }
  return true;
}

Json HeadlessBrowser::command(const std::string& method, const Json& params, bool inPage, int timeoutMs) {
  const int id = nextId_++;
  Json message = {{"id", id}, {"method", method}, {"params", params}};
  if (inPage) message["sessionId"] = sessionId_;
  std::string text = message.dump();
  text.push_back('\0');
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(toBrowser_, text.data() + at, text.size() - at);
    if (n <= 0) {
      error_ = "the browser's pipe broke";
      return nullptr;
    }
    at += static_cast<std::size_t>(n);
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Every whole message so far; events and other answers are passed over.
    for (std::size_t end; (end = received_.find('\0')) != std::string::npos;) {
      const Json answer = Json::parse(received_.substr(0, end), nullptr, false);
      received_.erase(0, end + 1);
      // A late answer to an earlier command that timed out has a lower id and is dropped here like
      // an event. Bad JSON parses to a value that is no object and goes the same way.
      if (!answer.is_object() || !answer.contains("id") || answer["id"] != id) continue;
      if (answer.contains("error")) {
        error_ = method + ": " + answer["error"].dump();
        return nullptr;
      }
      // A missing result becomes an empty object, as null means failure to the callers.
      return answer.value("result", Json::object());
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      error_ = method + ": no answer from the browser";
      return nullptr;
    }
    pollfd p{fromBrowser_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(fromBrowser_, buffer, sizeof buffer);
    if (n <= 0) {
      error_ = method + ": the browser ended";
      return nullptr;
    }
    received_.append(buffer, static_cast<std::size_t>(n));
  }
}

Json HeadlessBrowser::evaluate(const std::string& expression) {
  const Json r = command("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, true);
  if (r.is_null()) return nullptr;
  if (r.contains("exceptionDetails")) {
    error_ = "JavaScript: " + r["exceptionDetails"].dump();
    return nullptr;
  }
  // An undefined result has no value field and comes back as null, just as a failure does.
  return r["result"].value("value", Json());
}

bool HeadlessBrowser::waitUntil(const std::string& expression, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    // The JSON value true ends the wait, not 1 or a non-empty string; an expression that throws is
    // tried again. A single evaluate may itself wait up to 20 seconds, past timeoutMs.
    if (evaluate(expression) == Json(true)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::vector<std::uint8_t> HeadlessBrowser::screenshot() {
  const Json r = command("Page.captureScreenshot", {{"format", "png"}}, true, 30000);
  if (r.is_null() || !r.contains("data")) return {};
  return base64Decode(r["data"]);
}

}  // namespace quorvel
