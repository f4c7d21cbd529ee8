// The web page of the shipped decoder: its files and API through plain
// sockets (paths that try to leave the page's files, a page client that
// stops reading, the cap on page clients), /metrics read by Prometheus's
// own parser (promtool) against the log's totals, and the page itself in
// Debian's chromium, headless, on a live decode of audio sent over UDP at
// the pace it plays.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/headless_browser.h"
#include "support/network_clients.h"
#include "support/serial_standin.h"
#include "support/tool_test.h"

namespace quorvel {

namespace {

using network_clients::freePort;

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kBin = QUORVEL_BIN_DIR;
const std::string kGolden = QUORVEL_GOLDEN_DIR;
const std::string kWebRoot = QUORVEL_WEB_SOURCE_DIR;
const char* const kPromtool = "/usr/bin/promtool";

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

int connectTo(std::uint16_t port, int receiveBuffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void sendAll(int fd, const std::string& bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Reads what comes until the peer closes or timeoutMs passes.
std::string readToClose(int fd, int timeoutMs = 5000) {
  std::string text;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) != 1) continue;
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

struct Reply {
  int status = 0;
  std::string head;
  std::string body;
};

// One request as it is written, target and all (no client tidies it up).
Reply request(std::uint16_t port, const std::string& method, const std::string& target) {
  Reply r;
  const int fd = connectTo(port);
  if (fd < 0) return r;
  sendAll(fd, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const std::string text = readToClose(fd);
  ::close(fd);
  const std::size_t split = text.find("\r\n\r\n");
  r.head = text.substr(0, split);
  r.body = split == std::string::npos ? "" : text.substr(split + 4);
  if (text.rfind("HTTP/1.1 ", 0) == 0) r.status = std::stoi(text.substr(9, 3));
  // A body of unknown length comes chunked: undo that.
  if (r.head.find("Transfer-Encoding: chunked") != std::string::npos) {
    std::string plain;
    for (std::size_t at = 0;;) {
      const std::size_t eol = r.body.find("\r\n", at);
      if (eol == std::string::npos) break;
      const std::size_t size = std::stoul(r.body.substr(at, eol - at), nullptr, 16);
      if (size == 0) break;
      plain += r.body.substr(eol + 2, size);
      at = eol + 2 + size + 2;
    }
    r.body = plain;
  }
  return r;
}

std::string header(const Reply& r, const std::string& name) {
  const std::regex line("(^|\r\n)" + name + ": ([^\r\n]*)", std::regex::icase);
  std::smatch m;
  return std::regex_search(r.head, m, line) ? m[2].str() : "";
}

class WebPage : public ToolTest {
 protected:
  std::string intervals(const std::string& options) {
    EXPECT_EQ(run(gen() + " " + options + " --intervals iv.txt"), 0) << errors();
    return readFile(path("iv.txt"));
  }

  // quorvel-decode with the page on port_, its input the arguments given.
  void startDecoder(ChildProcess& decoder, const std::vector<std::string>& input,
                    const std::vector<std::string>& more = {}) {
    port_ = freePort();
    std::vector<std::string> argv{kBin + "/quorvel-decode"};
    argv.insert(argv.end(), input.begin(), input.end());
    for (const std::string& a : {std::string("-o"), path("run.log"), std::string("--http"), std::to_string(port_),
                                 std::string("--web-root"), kWebRoot}) {
      argv.push_back(a);
    }
    argv.insert(argv.end(), more.begin(), more.end());
    ASSERT_TRUE(decoder.start(argv, ChildProcess::Stdio::kPipes, dir_.path()));
    ASSERT_TRUE(decoder.waitForErrors("Web page on http://127.0.0.1:" + std::to_string(port_) + "/\n"))
        << decoder.errors();
  }

  // The frames the page's API holds, waited for until there are n.
  Json framesOnceThere(std::size_t n, int timeoutMs = 10000) {
    Json frames = Json::array();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      frames = Json::parse(request(port_, "GET", "/api/frames").body, nullptr, false);
      if (frames.is_array() && frames.size() >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return frames;
  }

  std::uint16_t port_ = 0;
};

TEST_F(WebPage, ServesOnlyItsOwnFilesUnderAStrictPolicy) {
  ChildProcess decoder;
  startDecoder(decoder, {"--intervals", "-"});

  const Reply page = request(port_, "GET", "/");
  ASSERT_EQ(page.status, 200) << page.head;
  EXPECT_EQ(header(page, "Content-Type"), "text/html; charset=utf-8");
  // Scripts only from the page's own files, and no script inside the page.
  const std::string csp = header(page, "Content-Security-Policy");
  EXPECT_NE(csp.find("script-src 'self';"), std::string::npos) << csp;
  EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << csp;
  EXPECT_EQ(csp.find("unsafe"), std::string::npos) << csp;
  EXPECT_EQ(header(page, "X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(std::regex_search(page.body, std::regex("<script(?![^>]*\\bsrc=)|\\son[a-z]+=", std::regex::icase)))
      << "inline script in the page";
  // Leaflet is the system's, served by the program.
  const Reply leaflet = request(port_, "GET", "/leaflet/leaflet.js");
  EXPECT_EQ(leaflet.status, 200);
  EXPECT_EQ(leaflet.body, readFile("/usr/share/javascript/leaflet/leaflet.js"));

  // Nothing outside the page's files, however the path is put.
  struct Case {
    std::string method;
    std::string target;
    int status;
  };
  const Case kCases[] = {
      {"GET", "/../../../../etc/passwd", 404},
      {"GET", "/%2e%2e/%2e%2e/%2e%2e/etc/passwd", 404},
      {"GET", "/..%2f..%2f..%2fetc%2fpasswd", 404},
      {"GET", "/%252e%252e/etc/passwd", 404},
      {"GET", "/leaflet/../../../../../etc/passwd", 404},
      {"GET", "/leaflet/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd", 404},
      {"GET", "/etc/passwd", 404},
      {"GET", "//etc/passwd", 404},
      {"GET", "/app.js/../../../etc/passwd", 404},
      {"GET", "/app.js%00.png", 404},
      {"GET", "http://127.0.0.1/etc/passwd", 404},
      {"GET", "/leaflet/leaflet.js.map", 404},
      {"GET", "/api/frames?since=../1", 400},
      {"POST", "/", 405},
      {"PUT", "/app.js", 405},
      {"DELETE", "/api/stations", 405},
  };
  const std::string passwd = readFile("/etc/passwd");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const Reply r = request(port_, c.method, c.target);
    EXPECT_EQ(r.status, c.status) << r.head;
    EXPECT_EQ(r.body.find("root:"), std::string::npos);
    EXPECT_FALSE(header(r, "Content-Security-Policy").empty());
  }

  // 64 page clients at once; the next is turned away with one line, and
  // the page itself still loads.
  std::vector<int> clients;
  for (int i = 0; i < 64; ++i) {
    clients.push_back(connectTo(port_));
    sendAll(clients.back(), "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  ASSERT_TRUE(decoder.waitUntil(
      [&] {
        const Reply m = request(port_, "GET", "/metrics");
        return m.body.find("quorvel_clients{output=\"http\"} 64\n") != std::string::npos;
      },
      10000))
      << request(port_, "GET", "/metrics").body;
  const Reply refused = request(port_, "GET", "/events");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(request(port_, "GET", "/style.css").status, 200);
  for (int fd : clients) ::close(fd);
  decoder.closeInput();
  EXPECT_EQ(decoder.waitExit(10000), 0) << decoder.errors();
  EXPECT_EQ(count(decoder.errors(), " refused: 64 page clients are connected\n"), 1U) << decoder.errors();
}

TEST_F(WebPage, MetricsParseAsPrometheusTextAndCountWhatTheLogTotals) {
  ChildProcess decoder;
  startDecoder(decoder, {"--intervals", "-", "-b"});
  // Three good frames and two with a bad FCS, and a good one whose closing
  // flags see the last of them through the receiver while the input stays
  // open.
  ASSERT_TRUE(decoder.send(readFile(kGolden + "/decode_bad_frames/intervals.txt")));
  std::ofstream(path("end.txt")) << "N0CALL>APRS:end\n";
  ASSERT_TRUE(decoder.send(intervals("--trailing 100 end.txt")));
  const Json frames = framesOnceThere(6);
  ASSERT_EQ(frames.size(), 6U) << frames.dump();
  // The same fields as the JSON log, each with its id.
  EXPECT_EQ(frames[0]["id"], 1);
  EXPECT_TRUE(frames[0].contains("hex") && frames[0].contains("fcs_ok") && frames[0].contains("info_text"));
  EXPECT_EQ(Json::parse(request(port_, "GET", "/api/frames?since=4").body).size(), 2U);
  EXPECT_EQ(Json::parse(request(port_, "GET", "/api/frames?since=6").body).size(), 0U);
  const Json stations = Json::parse(request(port_, "GET", "/api/stations").body);
  ASSERT_FALSE(stations.empty());
  EXPECT_TRUE(stations[0].contains("callsign") && stations[0].contains("last_heard"));

  const Reply metrics = request(port_, "GET", "/metrics");
  ASSERT_EQ(metrics.status, 200);
  EXPECT_EQ(header(metrics, "Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  std::ofstream(path("metrics.txt"), std::ios::binary) << metrics.body;
  if (fs::exists(kPromtool)) {
    EXPECT_EQ(run(std::string(kPromtool) + " check metrics < metrics.txt"), 0) << errors() << metrics.body;
  }
  decoder.closeInput();
  ASSERT_EQ(decoder.waitExit(10000), 0) << decoder.errors();

  // The counters are the totals line's.
  std::smatch totals;
  const std::string log = readFile(path("run.log"));
  ASSERT_TRUE(std::regex_search(log, totals,
                                std::regex(R"((\d+) total frames received and (\d+) good ones \+ (\d+) CRC errors)")));
  std::smatch good;
  std::smatch bad;
  ASSERT_TRUE(std::regex_search(metrics.body, good,
                                std::regex(R"(\nquorvel_frames_total\{channel="1",result="good"\} (\d+)\n)")));
  ASSERT_TRUE(std::regex_search(metrics.body, bad,
                                std::regex(R"(\nquorvel_frames_total\{channel="1",result="crc_error"\} (\d+)\n)")));
  EXPECT_EQ(good[1].str(), totals[2].str());
  EXPECT_EQ(bad[1].str(), totals[3].str());
  EXPECT_EQ(totals[2].str(), "4");
  EXPECT_EQ(totals[3].str(), "2");
}

TEST_F(WebPage, APageClientThatStopsReadingIsDroppedAndTheOthersGetEveryFrame) {
  ChildProcess decoder;
  startDecoder(decoder, {"--intervals", "-"});
  const int staller = connectTo(port_, 4096);
  sendAll(staller, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const int reader = connectTo(port_);
  sendAll(reader, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::atomic<std::size_t> frames{0};
  std::atomic<bool> stop{false};
  std::thread reading([&] {
    std::string text;
    while (!stop) {
      pollfd p{reader, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      char buffer[65536];
      const ssize_t n = ::recv(reader, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      frames = count(text, "event: frame\n");
    }
  });
  // Frames of some 250 bytes, in ten rounds that the reader keeps up with:
  // far more than a client's queue and what the system buffers for it.
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(
        decoder.send(intervals("--random 50 --seed " + std::to_string(round + 1) + " --info 200-250 --trailing 100")));
    const std::size_t want = 50U * static_cast<std::size_t>(round + 1);
    EXPECT_TRUE(decoder.waitUntil([&] { return frames >= want; }, 20000)) << frames << " of " << want;
  }
  EXPECT_TRUE(decoder.waitForErrors(" dropped: it stopped reading (256 KiB waiting for it)\n", 10000))
      << decoder.errors();
  EXPECT_NE(decoder.errors().find("Web client 127.0.0.1:"), std::string::npos);
  stop = true;
  reading.join();
  EXPECT_EQ(frames, 500U);
  decoder.closeInput();
  EXPECT_EQ(decoder.waitExit(10000), 0) << decoder.errors();
  EXPECT_EQ(count(decoder.errors(), "dropped"), 1U) << decoder.errors();
  EXPECT_NE(readFile(path("run.log")).find("500 total frames received and 500 good ones"), std::string::npos);
  ::close(staller);
  ::close(reader);
}

TEST_F(WebPage, TheMonitorServesThePageFromItsRunLoop) {
  ASSERT_EQ(
      run("printf 'N0CALL-7>APRS:first\\nDB0XYZ>APRS,DIGI*:second\\n' | " + gen() + " --intervals schedule.txt -"), 0);
  port_ = freePort();
  SerialStandin standin;
  standin.schedule = path("schedule.txt");
  standin.gate = path("gate");
  ChildProcess monitor;
  monitor.environment = standin.environment();
  ASSERT_TRUE(monitor.start(SerialStandin::monitor({"--http", std::to_string(port_), "--web-root", kWebRoot}),
                            ChildProcess::Stdio::kPipes, dir_.path()));
  ASSERT_TRUE(monitor.send("2\n3\nn\nrun.log\n"));
  ASSERT_TRUE(monitor.waitFor("Web page on http://127.0.0.1:" + std::to_string(port_) + "/\r\n")) << monitor.output();
  // Served while the run loop sleeps: nothing has been received yet.
  EXPECT_EQ(request(port_, "GET", "/").status, 200);
  std::ofstream(path("gate")) << "";
  const Json frames = framesOnceThere(2);
  EXPECT_EQ(frames.size(), 2U) << frames.dump();
  const Json stations = Json::parse(request(port_, "GET", "/api/stations").body);
  ASSERT_EQ(stations.size(), 2U);
  EXPECT_EQ(stations[0]["callsign"], "DB0XYZ");
  EXPECT_EQ(stations[0]["via"], "DIGI");
  EXPECT_NE(request(port_, "GET", "/metrics").body.find("quorvel_frames_total{channel=\"1\",result=\"good\"} 2\n"),
            std::string::npos);
  ASSERT_TRUE(monitor.send("\n"));  // RETURN
  EXPECT_EQ(monitor.waitExit(), 0) << monitor.errors();
  EXPECT_NE(readFile(path("run.log")).find("2 total frames received and 2 good ones"), std::string::npos);
}

TEST_F(WebPage, WithADatabaseThePageOpensWithTheEarlierRuns) {
  // An earlier run kept five frames (two of them failed) in the database.
  ASSERT_EQ(
      run(decode() + " -b --db run.db --intervals '" + kGolden + "/decode_bad_frames/intervals.txt' -o first.log"), 0)
      << errors();
  ChildProcess decoder;
  startDecoder(decoder, {"--intervals", "-", "--db", path("run.db")});
  const Json earlier = framesOnceThere(5, 2000);
  ASSERT_EQ(earlier.size(), 5U) << earlier.dump();
  EXPECT_EQ(earlier[1]["info_text"], ">Quorvel demo: status text");
  EXPECT_EQ(earlier[0]["fcs_ok"], false);
  Json stations = Json::parse(request(port_, "GET", "/api/stations").body);
  ASSERT_EQ(stations.size(), 2U) << stations.dump();
  const auto station = [&](const std::string& call) {
    for (const Json& s : stations) {
      if (s["callsign"] == call) return s;
    }
    return Json();
  };
  EXPECT_EQ(station("DB0XYZ-10")["frames"], 2) << stations.dump();
  EXPECT_EQ(station("DB0XYZ-10")["latitude"], 52.5) << stations.dump();
  // This run's counters start from nothing.
  EXPECT_NE(request(port_, "GET", "/metrics").body.find("quorvel_frames_total{channel=\"1\",result=\"good\"} 0\n"),
            std::string::npos);

  // What this run hears comes after, in the database too.
  std::ofstream(path("more.txt")) << "DB0XYZ-10>APRS:again\n";
  ASSERT_TRUE(decoder.send(intervals("--trailing 100 more.txt")));
  const Json all = framesOnceThere(6);
  ASSERT_EQ(all.size(), 6U) << all.dump();
  EXPECT_EQ(all[5]["id"], 6);
  EXPECT_EQ(all[5]["info_text"], "again");
  stations = Json::parse(request(port_, "GET", "/api/stations").body);
  EXPECT_EQ(station("DB0XYZ-10")["frames"], 3) << stations.dump();
  decoder.closeInput();
  EXPECT_EQ(decoder.waitExit(10000), 0) << decoder.errors();
}

TEST_F(WebPage, WhatCannotBeServedEndsTheStartUp) {
  ASSERT_EQ(run("echo 'N0CALL>APRS:x' | " + gen() + " --intervals iv.txt -"), 0) << errors();
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &length);
  const std::string busy = std::to_string(ntohs(addr.sin_port));
  const std::string free = std::to_string(freePort());
  const std::string root = " --web-root '" + kWebRoot + "'";
  struct Case {
    std::string name;
    std::string options;
    int status;
    std::string error;
  };
  const Case kCases[] = {
      {"port taken", "--http " + busy + root, 1,
       "quorvel-decode: cannot listen for the web page on 127.0.0.1:" + busy + ": Address already in use\n"},
      {"port taken on the address given", "--http 127.0.0.1:" + busy + root, 1,
       "quorvel-decode: cannot listen for the web page on 127.0.0.1:" + busy + ": Address already in use\n"},
      {"no page files", "--http " + free + " --web-root nowhere", 1,
       "quorvel-decode: cannot read the web page's file nowhere/index.html\n"},
      {"port 0", "--http 0", 2, ""},
      {"a name for the address", "--http example.org:" + free, 2, ""},
      {"a tile URL without {z}", "--http " + free + " --map-tiles https://tiles.example.org/x.png", 2, ""},
      {"a tile URL that would end the policy", "--http " + free + " --map-tiles 'https://a.example.org;/{z}/{x}/{y}'",
       2, ""},
      {"a latitude past the pole", "--http " + free + " --location 91,10", 2, ""},
      {"a location without a longitude", "--http " + free + " --location 49.1", 2, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(decode() + " --intervals iv.txt -o run.log " + c.options), c.status) << errors();
    if (!c.error.empty()) {
      EXPECT_EQ(errors(), c.error);
    }
    EXPECT_FALSE(fs::exists(path("run.log")));
  }
  ::close(taken);
}

// The page in a browser on a live decode: audio at the pace it plays,
// sent over UDP, as an SDR program sends it.
TEST_F(WebPage, InABrowserFramesStationsMapAndLevelsComeLive) {
  if (!HeadlessBrowser::installed()) GTEST_SKIP() << "chromium is not installed";
  // Three stations; the burst again and again, tone from end to end, so
  // the level is that of the tone (amplitude 0.25: peak -12.0 dBFS, RMS
  // -15.1) and every station is heard once a round.
  std::ofstream(path("frames.txt")) << "N0CALL-7>APRS,WIDE2-1:!4903.50N/07201.75W>088/036 on the road\n"
                                       "DB0XYZ-10>APRS,DB0ABC*,WIDE2-1:=4911.00N/07215.00W#digipeater\n"
                                       "W1XYZ-9>APRS::N0CALL-7 :Testing{1\n";
  constexpr int kRate = 48000;
  ASSERT_EQ(run(gen() + " --rate " + std::to_string(kRate) + " --amplitude 0.25 --raw burst.raw frames.txt"), 0)
      << errors();
  const std::string burst = readFile(path("burst.raw"));
  ASSERT_GT(burst.size(), 0U);

  const std::uint16_t udpPort = freePort(SOCK_DGRAM);
  ChildProcess decoder;
  startDecoder(decoder, {"--udp", "127.0.0.1:" + std::to_string(udpPort)},
               {"--map-tiles", "none", "--location", "49.0,-72.0", "--format", "json"});
  TempDir profile;
  HeadlessBrowser browser;
  ASSERT_TRUE(browser.open("http://127.0.0.1:" + std::to_string(port_) + "/", profile.path())) << browser.error();
  ASSERT_TRUE(browser.waitUntil("document.getElementById('connection').textContent === 'live'", 20000))
      << browser.error();

  // 20 ms datagrams at the pace they play, until told to stop.
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::thread sender([&] {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(udpPort);
    constexpr std::size_t kBytes = kRate / 50 * 2;
    auto due = std::chrono::steady_clock::now();
    while (!stop) {
      for (std::size_t at = 0; at < burst.size() && !stop; at += kBytes) {
        const std::size_t n = std::min(kBytes, burst.size() - at);
        ::sendto(fd, burst.data() + at, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        due += std::chrono::microseconds(static_cast<std::int64_t>(n / 2) * 1000000 / kRate);
        std::this_thread::sleep_until(due);
      }
      ++rounds;
    }
    ::close(fd);
  });

  // The frames and the stations appear as they are decoded.
  EXPECT_TRUE(
      browser.waitUntil("document.querySelectorAll('#frames tbody tr').length >= 3 && "
                        "document.querySelectorAll('#stations tbody tr').length === 3",
                        30000))
      << browser.error() << decoder.errors();
  const Json lines = browser.evaluate("[...document.querySelectorAll('#frames td.line')].map(td => td.textContent)");
  ASSERT_TRUE(lines.is_array());
  EXPECT_NE(lines.dump().find("N0CALL-7>APRS,WIDE2-1:!4903.50N/07201.75W>088/036 on the road"), std::string::npos)
      << lines.dump();
  EXPECT_NE(lines.dump().find("DB0XYZ-10>APRS,DB0ABC*,WIDE2-1:"), std::string::npos) << lines.dump();
  // Heard direct, or through the digipeater that repeated it.
  const Json heard = browser.evaluate(
      "Object.fromEntries([...document.querySelectorAll('#stations tbody tr')].map("
      "tr => [tr.dataset.callsign, tr.children[3].textContent]))");
  EXPECT_EQ(heard.value("N0CALL-7", ""), "direct") << heard.dump();
  EXPECT_EQ(heard.value("DB0XYZ-10", ""), "via DB0ABC") << heard.dump();

  // The meter shows the level of the tone sent.
  ASSERT_TRUE(browser.waitUntil("document.querySelector('.meter') !== null", 15000)) << browser.error();
  const Json level = browser.evaluate(
      "(m => ({peak: Number(m.dataset.peak), rms: Number(m.dataset.rms)}))(document.querySelector('.meter'))");
  EXPECT_NEAR(level.value("peak", 0.0), 20 * std::log10(0.25), 0.5) << level.dump();
  EXPECT_NEAR(level.value("rms", 0.0), 20 * std::log10(0.25 / std::sqrt(2.0)), 0.5) << level.dump();

  // Each frame reached the page soon after it was decoded (its time is the
  // decoder's clock, the same machine's as the browser's).
  const Json delays =
      browser.evaluate("quorvelPage.state.frames.filter(f => f.arrived).map(f => f.arrived - Date.parse(f.time))");
  ASSERT_TRUE(delays.is_array() && !delays.empty()) << delays.dump();
  double worst = 0;
  for (const Json& d : delays) worst = std::max(worst, d.get<double>());
  std::cout << "[ NOTE ] decoded to shown in at most " << worst << " ms\n";
  EXPECT_LT(worst, 1000.0) << delays.dump();

  // Filtering, sorting and pausing work on what the page holds.
  const std::string rows = "document.querySelectorAll('#frames tbody tr').length";
  const Json filtered = browser.evaluate(
      "(() => { const f = document.getElementById('frame-filter'); f.value = 'db0abc';"
      " f.dispatchEvent(new Event('input'));"
      " const r = [...document.querySelectorAll('#frames td.line')].map(td => td.textContent);"
      " f.value = ''; f.dispatchEvent(new Event('input')); return r; })()");
  ASSERT_TRUE(filtered.is_array() && !filtered.empty()) << filtered.dump();
  for (const Json& line : filtered) EXPECT_NE(line.get<std::string>().find("DB0ABC"), std::string::npos) << line;
  const Json sorted = browser.evaluate(
      "(() => { document.querySelector('#stations th[data-key=callsign]').click();"
      " return [...document.querySelectorAll('#stations td.callsign')].map(td => td.textContent); })()");
  EXPECT_EQ(sorted, Json::parse(R"(["DB0XYZ-10", "N0CALL-7", "W1XYZ-9"])"));
  // Paused, the list stands still while frames come.
  const Json before = browser.evaluate("document.getElementById('pause').click(), " + rows);

  // Last heard: the time goes on ticking, and the next round heard brings
  // it back and counts the frame.
  const std::string agoOf = "document.querySelector('#stations tr[data-callsign=\"N0CALL-7\"] td.ago')";
  const Json firstUs = browser.evaluate(agoOf + ".dataset.us");
  EXPECT_TRUE(
      browser.waitUntil(agoOf + ".dataset.us !== '" + firstUs.get<std::string>() + "' && " +
                            "Number(document.querySelector('#stations tr[data-callsign=\"N0CALL-7\"] td.frames')"
                            ".textContent) >= 2",
                        30000))
      << browser.error();
  stop = true;
  sender.join();
  EXPECT_TRUE(browser.waitUntil("document.getElementById('paused-note').textContent !== ''", 10000));
  EXPECT_EQ(browser.evaluate(rows), before);
  // What came meanwhile is shown on resuming.
  browser.evaluate("document.getElementById('pause').click()");
  EXPECT_GT(browser.evaluate(rows).get<int>(), before.get<int>());
  EXPECT_TRUE(browser.waitUntil(agoOf + ".textContent.match(/^[2-9] s ago$/) !== null", 15000))
      << browser.evaluate(agoOf + ".textContent").dump();

  // The counters and the chart count the frames shown.
  const std::string shown = "document.querySelectorAll('#frames tbody tr').length";
  EXPECT_TRUE(browser.waitUntil("Number(document.getElementById('count-good').textContent) === " + shown + " && " +
                                    "document.getElementById('chart').dataset.values.split(',').map(Number)"
                                    ".reduce((a, b) => a + b, 0) === " +
                                    shown,
                                10000))
      << browser.evaluate("document.getElementById('count-good').textContent").dump() << " good, "
      << browser.evaluate(shown).dump() << " shown";

  // A marker where each station that sent a position is, read back from
  // Leaflet.
  const Json stations = Json::parse(request(port_, "GET", "/api/stations").body);
  std::size_t positioned = 0;
  for (const Json& s : stations) {
    if (!s.contains("latitude")) continue;
    ++positioned;
    SCOPED_TRACE(s["callsign"].get<std::string>());
    const Json at = browser.evaluate("(m => m && m.getLatLng())(quorvelPage.map.markers.get('" +
                                     s["callsign"].get<std::string>() + "'))");
    ASSERT_TRUE(at.is_object()) << at.dump();
    EXPECT_NEAR(at["lat"].get<double>(), s["latitude"].get<double>(), 1e-9);
    EXPECT_NEAR(at["lng"].get<double>(), s["longitude"].get<double>(), 1e-9);
    EXPECT_TRUE(s.contains("distance_km") && s.contains("bearing"));
  }
  EXPECT_EQ(browser.evaluate("quorvelPage.map.markers.size").get<std::size_t>(), positioned);
  // The page as it is now, for the README.
  const std::vector<std::uint8_t> png = browser.screenshot();
  EXPECT_GT(png.size(), 1000U) << browser.error();
  std::ofstream(kBin + "/web-page.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));

  // A click on a station with a position centres the map on it (to the
  // pixel Leaflet rounds the centre to).
  for (const Json& s : stations) {
    if (!s.contains("latitude")) continue;
    SCOPED_TRACE(s["callsign"].get<std::string>());
    const Json off = browser.evaluate(
        "(() => { document.querySelector('#stations tr[data-callsign=\"" + s["callsign"].get<std::string>() +
        "\"]').click(); const m = quorvelPage.map.leaflet;"
        " return m.latLngToContainerPoint([" +
        s["latitude"].dump() + ", " + s["longitude"].dump() + "]).distanceTo(m.getSize().divideBy(2)); })()");
    ASSERT_TRUE(off.is_number()) << off.dump() << browser.error();
    EXPECT_LE(off.get<double>(), 1.5);
  }
  // N0CALL-7 and DB0XYZ-10 sent positions; W1XYZ-9's message has none.
  EXPECT_EQ(positioned, 2U) << stations.dump();

  ASSERT_TRUE(decoder.signal(SIGTERM));
  EXPECT_EQ(decoder.waitExit(10000), 0) << decoder.errors();
}

}  // namespace

}  // namespace quorvel
