// The MQTT output of the shipped programs with a real broker: Debian's
// mosquitto, started by each test on a free loopback port with a
// configuration of its own (never the system's service), and mosquitto_sub
// as the subscriber. Where the broker goes away mid-run, the decoder reads
// live audio from a pipe that the test writes a part at a time, so each
// part is decoded while the broker is in the state the test put it in.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/network_clients.h"
#include "support/serial_standin.h"
#include "support/tool_test.h"
#include "support/wav_files.h"

namespace quorvel {

namespace {

using network_clients::freePort;

namespace fs = std::filesystem;

const std::string kBin = QUORVEL_BIN_DIR;
const char* const kMosquitto = "/usr/sbin/mosquitto";
const char* const kSub = "/usr/bin/mosquitto_sub";
const char* const kPub = "/usr/bin/mosquitto_pub";
const char* const kPasswd = "/usr/bin/mosquitto_passwd";
const char* const kOpenssl = "/usr/bin/openssl";
constexpr int kRate = 22050;

// The payloads that mosquitto_sub -v printed on exactly this topic.
std::vector<std::string> payloads(const std::string& output, const std::string& topic) {
  std::vector<std::string> out;
  for (const std::string& line : textLines(output)) {
    if (line.rfind(topic + " ", 0) == 0) out.push_back(line.substr(topic.size() + 1));
  }
  return out;
}

std::string silence(double seconds) { return std::string(2 * static_cast<std::size_t>(seconds * kRate), '\0'); }

class MqttOutput : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    for (const char* tool : {kMosquitto, kSub, kPub}) {
      if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (mosquitto, mosquitto-clients)";
    }
    port_ = std::to_string(freePort());
  }

  // The broker on the test's port: persistent sessions (kept in the test's
  // folder across a restart), QoS 0 messages queued for a subscriber that
  // is away, and the configuration lines given.
  void startBroker(const std::string& extra = "") {
    const passwd* user = ::getpwuid(::getuid());
    std::ofstream(path("broker.conf")) << "listener " << port_ << " 127.0.0.1\n"
                                       << "persistence true\npersistence_location " << dir_.path() << "/\n"
                                       << "queue_qos0_messages true\n"
                                       << "user " << (user != nullptr ? user->pw_name : "root") << "\n"
                                       << (extra.empty() ? "allow_anonymous true\n" : extra);
    broker_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(broker_->start({kMosquitto, "-c", path("broker.conf")}, ChildProcess::Stdio::kPipes));
    ASSERT_TRUE(broker_->waitForErrors(" running", 10000)) << broker_->errors();
  }
  void stopBroker() {
    ASSERT_TRUE(broker_->signal(SIGTERM));
    ASSERT_EQ(broker_->waitExit(10000), 0) << broker_->errors();
  }

  // mosquitto_sub -v on PREFIX/# with a session the broker keeps while it
  // is away, once it is known to receive: a probe published until it shows.
  void startSubscriber(ChildProcess& sub, const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv{kSub, "-h", "127.0.0.1",        "-p", port_, "-t", "q/#", "-v", "-q", "1",
                                  "-c", "-i", "test-sub-" + port_};
    argv.insert(argv.end(), options.begin(), options.end());
    ASSERT_TRUE(sub.start(argv, ChildProcess::Stdio::kPipes, dir_.path()));
    for (int i = 0; i < 100 && sub.output().find("q/probe ready") == std::string::npos; ++i) {
      std::vector<std::string> pub{kPub, "-h", "127.0.0.1", "-p", port_, "-t", "q/probe", "-m", "ready"};
      pub.insert(pub.end(), options.begin(), options.end());
      ChildProcess probe;
      ASSERT_TRUE(probe.start(pub, ChildProcess::Stdio::kPipes));
      probe.waitExit(10000);
      sub.waitFor("q/probe ready", 200);
    }
    ASSERT_NE(sub.output().find("q/probe ready"), std::string::npos) << sub.errors();
  }

  // The retained status, as a subscriber that comes now sees it.
  std::string status() {
    ChildProcess sub;
    EXPECT_TRUE(sub.start({kSub, "-h", "127.0.0.1", "-p", port_, "-t", "q/status", "-C", "1", "-W", "10"},
                          ChildProcess::Stdio::kPipes));
    sub.waitExit(15000);
    return sub.output();
  }

  // quorvel-decode on live raw audio from a pipe, its log in JSON lines.
  void startDecoder(ChildProcess& decoder, const std::vector<std::string>& options) {
    std::vector<std::string> argv{kBin + "/quorvel-decode",
                                  "--raw",
                                  std::to_string(kRate),
                                  "-",
                                  "--clock",
                                  "stream",
                                  "--format",
                                  "json",
                                  "-o",
                                  path("log.json"),
                                  "--mqtt",
                                  "mqtt://127.0.0.1:" + port_ + "/q"};
    argv.insert(argv.end(), options.begin(), options.end());
    ASSERT_TRUE(decoder.start(argv, ChildProcess::Stdio::kPipes, dir_.path()));
  }

  // Raw audio of n random frames of this seed, a fifth of a second apart.
  std::string frames(int n, int seed) {
    const std::string name = "part" + std::to_string(seed) + ".raw";
    EXPECT_EQ(run(gen() + " --random " + std::to_string(n) + " --seed " + std::to_string(seed) +
                  " --silence 0.2 --raw " + name),
              0)
        << errors();
    return readFile(path(name));
  }

  // Silence into the decoder, a tenth of a second at a time, until its
  // console says what is awaited.
  static bool feedUntil(ChildProcess& decoder, std::string_view text) {
    for (int i = 0; i < 300; ++i) {
      if (decoder.errors().find(text) != std::string::npos) return true;
      if (!decoder.send(silence(0.1))) return false;
      decoder.waitForErrors(text, 100);
    }
    return decoder.errors().find(text) != std::string::npos;
  }

  std::string port_;
  std::unique_ptr<ChildProcess> broker_;
};

TEST_F(MqttOutput, EveryFrameOfADecodeArrivesAsItsJsonLogLineAndEachChannelOnItsOwnTopic) {
  startBroker();
  ChildProcess sub;
  startSubscriber(sub);
  // Two channels of one recording: each frame is heard on both.
  ASSERT_EQ(run(gen() + " --random 12 --seed 3 --wav mono.wav"), 0) << errors();
  const std::vector<short> mono = readShorts(path("mono.wav"));
  std::vector<short> stereo;
  for (const short s : mono) stereo.insert(stereo.end(), {s, s});
  ASSERT_TRUE(writeWav(path("stereo.wav"), kRate, 2, SF_FORMAT_PCM_16, stereo));

  ASSERT_EQ(run(decode() + " --format json -o log.json --mqtt mqtt://127.0.0.1:" + port_ + "/q mono.wav"), 0)
      << errors();
  ASSERT_EQ(
      run(decode() + " --format json -o log2.json --channel all --mqtt mqtt://127.0.0.1:" + port_ + "/q stereo.wav"), 0)
      << errors();
  EXPECT_NE(errors().find("MQTT: 24 frames published, 0 dropped"), std::string::npos) << errors();
  const std::vector<std::string> mono1 = textLines(readFile(path("log.json")));
  const std::vector<std::string> both = textLines(readFile(path("log2.json")));
  ASSERT_EQ(mono1.size(), 12u);
  ASSERT_EQ(both.size(), 24u);
  std::vector<std::string> expected = mono1;
  expected.insert(expected.end(), both.begin(), both.end());
  // Everything, the channels' topics and the last status too (the broker
  // may pass them on after the decoders have gone).
  ASSERT_TRUE(sub.waitUntil(
      [&] {
        return payloads(sub.output(), "q/frames").size() >= expected.size() &&
               payloads(sub.output(), "q/frames/2").size() >= 12 && payloads(sub.output(), "q/status").size() >= 4;
      },
      10000))
      << sub.output();

  const std::vector<std::string> got = payloads(sub.output(), "q/frames");
  EXPECT_EQ(got, expected);
  for (const std::string& line : got) EXPECT_TRUE(nlohmann::json::accept(line)) << line;
  std::vector<std::string> channel1;
  std::vector<std::string> channel2;
  for (const std::string& line : both) {
    (nlohmann::json::parse(line)["channel"] == 1 ? channel1 : channel2).push_back(line);
  }
  EXPECT_EQ(channel1.size(), 12u);
  EXPECT_EQ(payloads(sub.output(), "q/frames/1"), channel1);
  EXPECT_EQ(payloads(sub.output(), "q/frames/2"), channel2);
  // Each run set its status online and, at its end, offline.
  EXPECT_EQ(payloads(sub.output(), "q/status"), (std::vector<std::string>{"online", "offline", "online", "offline"}));
  EXPECT_EQ(status(), "offline\n");
}

TEST_F(MqttOutput, TheStatusIsRetainedAndADecoderKilledLeavesOfflineByItsLastWill) {
  startBroker();
  ChildProcess decoder;
  startDecoder(decoder, {});
  // The console tells between blocks of audio.
  ASSERT_TRUE(feedUntil(decoder, "MQTT broker 127.0.0.1:" + port_ + " connected")) << decoder.errors();
  // Retained: a subscriber that comes later sees it at once.
  EXPECT_EQ(status(), "online\n");
  ChildProcess sub;
  startSubscriber(sub);
  ASSERT_TRUE(decoder.signal(SIGKILL));
  EXPECT_EQ(decoder.waitExit(), 128 + SIGKILL);
  EXPECT_TRUE(sub.waitFor("q/status offline", 10000)) << sub.output();
  EXPECT_EQ(status(), "offline\n");
}

struct RestartCase {
  std::string_view name;
  std::vector<std::string> options;
  // Frames of the first part the subscriber has when the broker is stopped.
  std::size_t before;
  // Frames published and dropped of the 10 + 20 + 10 that are sent.
  int published;
  int dropped;
};

// The broker goes away after the first part and comes back after the
// second: the decoder decodes on, keeps what its queue holds (5 frames, or
// all with the default queue), drops the rest and says how many, connects
// again and sends what came after. At QoS 1 the broker goes while the
// first part is still on its way, and what it had not acknowledged comes
// again. Every frame that arrives is one of the log's lines; every frame
// after the restart arrives.
TEST_F(MqttOutput, ABrokerThatRestartsMidRunGetsTheQueuedFramesAndAllAfterIt) {
  const RestartCase cases[] = {
      {"QoS 0, a queue of 5", {"--mqtt-queue", "5"}, 10, 25, 15},
      {"QoS 1, the default queue", {"--mqtt-qos", "1"}, 1, 40, 0},
  };
  const std::string part1 = frames(10, 11);
  const std::string part2 = frames(20, 12);
  const std::string part3 = frames(10, 13);
  for (const RestartCase& c : cases) {
    SCOPED_TRACE(c.name);
    port_ = std::to_string(freePort());
    fs::remove(path("mosquitto.db"));
    fs::remove(path("log.json"));
    startBroker();
    ChildProcess sub;
    startSubscriber(sub);
    ChildProcess decoder;
    startDecoder(decoder, c.options);
    ASSERT_TRUE(feedUntil(decoder, " connected, topics q/")) << decoder.errors();

    // Enough audio first for a level report.
    ASSERT_TRUE(decoder.send(silence(5.5) + part1));
    ASSERT_TRUE(sub.waitUntil([&] { return payloads(sub.output(), "q/frames").size() >= c.before; }, 20000));
    stopBroker();
    ASSERT_TRUE(feedUntil(decoder, "connection lost")) << decoder.errors();
    ASSERT_TRUE(decoder.send(part2));
    startBroker();
    ASSERT_TRUE(feedUntil(decoder, "connected again, " + std::to_string(c.dropped) + " frames dropped"))
        << decoder.errors();
    ASSERT_TRUE(decoder.send(part3 + silence(0.5)));
    decoder.closeInput();
    EXPECT_EQ(decoder.waitExit(20000), 0) << decoder.errors();
    EXPECT_NE(decoder.errors().find("MQTT: " + std::to_string(c.published) + " frames published, " +
                                    std::to_string(c.dropped) + " dropped"),
              std::string::npos)
        << decoder.errors();

    // The log has every frame: the decoder never waited.
    const std::vector<std::string> log = textLines(readFile(path("log.json")));
    ASSERT_EQ(log.size(), 40u);
    const std::set<std::string> logged(log.begin(), log.end());
    ASSERT_TRUE(sub.waitUntil(
        [&] {
          const std::vector<std::string> got = payloads(sub.output(), "q/frames");
          const std::set<std::string> unique(got.begin(), got.end());
          return unique.count(log.back()) == 1 && unique.size() >= static_cast<std::size_t>(c.published);
        },
        20000))
        << sub.output();
    const std::vector<std::string> got = payloads(sub.output(), "q/frames");
    const std::set<std::string> received(got.begin(), got.end());
    for (const std::string& line : received) EXPECT_EQ(logged.count(line), 1u) << line;
    // The first part before the broker went, the queue's frames of the
    // second and every frame of the third.
    EXPECT_EQ(received.size(), static_cast<std::size_t>(c.published));
    for (std::size_t i = 30; i < 40; ++i) EXPECT_EQ(received.count(log[i]), 1u) << i;
    for (std::size_t i = 0; i < 10 + 20 - static_cast<std::size_t>(c.dropped); ++i) {
      EXPECT_EQ(received.count(log[i]), 1u) << i;
    }
    std::cout << "[ figures  ] " << c.name << ": " << log.size() << " frames sent, " << received.size() << " received ("
              << got.size() << " with repeats), " << c.dropped << " dropped\n";

    // The levels of the live input, as JSON: the first of the silence
    // before the frames (null: digital silence), later ones of the frames.
    const std::vector<std::string> levels = payloads(sub.output(), "q/levels");
    ASSERT_GE(levels.size(), 2u);
    const auto first = nlohmann::json::parse(levels.front());
    EXPECT_EQ(first["channels"][0]["channel"], 1);
    EXPECT_TRUE(first["channels"][0]["peak_dbfs"].is_null()) << levels.front();
    const auto last = nlohmann::json::parse(levels.back());
    EXPECT_TRUE(last["channels"][0]["peak_dbfs"].is_number()) << levels.back();
    stopBroker();
  }
}

// TLS with certificates the test makes, and a broker that wants a user
// name and password. A live decoder first meets the broker with a
// certificate its CA did not sign: the handshake fails, and the decoder
// keeps trying until the broker comes back with the right one, then sends.
// Then recordings: the password from a file or from the environment, and a
// CA that did not sign the broker's certificate (no frame through, the run
// still ends in order).
TEST_F(MqttOutput, TlsWithTheTestsCertificatesAndAPasswordFromAFileOrTheEnvironment) {
  if (!fs::exists(kOpenssl) || !fs::exists(kPasswd)) GTEST_SKIP() << "openssl or mosquitto_passwd is missing";
  for (const char* name : {"ca", "other"}) {
    ASSERT_EQ(run(std::string(kOpenssl) + " req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1" +
                  " -addext subjectAltName=IP:127.0.0.1 -keyout " + name + ".key -out " + name + ".pem"),
              0)
        << errors();
  }
  ASSERT_EQ(run(std::string(kPasswd) + " -b -c passwords station secret"), 0) << errors();
  auto tls = [&](const std::string& cert) {
    return "allow_anonymous false\npassword_file " + path("passwords") + "\ncertfile " + path(cert + ".pem") +
           "\nkeyfile " + path(cert + ".key") + "\n";
  };
  std::ofstream(path("password")) << "secret\n";
  const std::string url = "mqtts://station@127.0.0.1:" + port_ + "/q";

  startBroker(tls("other"));
  ChildProcess live;
  ASSERT_TRUE(live.start(
      {kBin + "/quorvel-decode", "--raw", std::to_string(kRate), "-", "--clock", "stream", "--format", "json", "-o",
       path("live.json"), "--mqtt", url, "--mqtt-cafile", path("ca.pem"), "--mqtt-password-file", path("password")},
      ChildProcess::Stdio::kPipes, dir_.path()));
  ASSERT_TRUE(feedUntil(live, "not reachable (A TLS error occurred.)")) << live.errors();
  stopBroker();
  startBroker(tls("ca"));
  ChildProcess sub;
  startSubscriber(sub, {"--cafile", path("ca.pem"), "-u", "station", "-P", "secret"});
  ASSERT_TRUE(feedUntil(live, "connected again, 0 frames dropped")) << live.errors();
  ASSERT_TRUE(live.send(frames(3, 7) + silence(0.5)));
  live.closeInput();
  EXPECT_EQ(live.waitExit(20000), 0) << live.errors();
  EXPECT_NE(live.errors().find("MQTT: 3 frames published, 0 dropped"), std::string::npos) << live.errors();
  const std::vector<std::string> heard = textLines(readFile(path("live.json")));
  ASSERT_EQ(heard.size(), 3u);
  ASSERT_TRUE(sub.waitUntil([&] { return payloads(sub.output(), "q/frames").size() >= 3; }, 10000));
  EXPECT_EQ(payloads(sub.output(), "q/frames"), heard);

  ASSERT_EQ(run(gen() + " --random 3 --seed 8 --wav r.wav"), 0) << errors();
  const std::string overTls = decode() + " --format json --mqtt " + url + " --mqtt-cafile ";
  ASSERT_EQ(run(overTls + "ca.pem -o log.json --mqtt-password-file password r.wav"), 0) << errors();
  EXPECT_NE(errors().find("3 frames published, 0 dropped"), std::string::npos) << errors();
  ASSERT_EQ(run("QUORVEL_MQTT_PASSWORD=secret " + overTls + "ca.pem -o log2.json r.wav"), 0) << errors();
  EXPECT_NE(errors().find("3 frames published, 0 dropped"), std::string::npos) << errors();
  ASSERT_EQ(run(overTls + "other.pem -o log3.json --mqtt-password-file password r.wav"), 0) << errors();
  EXPECT_NE(errors().find("not reachable"), std::string::npos) << errors();
  EXPECT_NE(errors().find("0 frames published, 3 dropped"), std::string::npos) << errors();

  const std::vector<std::string> log = textLines(readFile(path("log.json")));
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(textLines(readFile(path("log2.json"))), log);
  std::vector<std::string> all = heard;
  all.insert(all.end(), log.begin(), log.end());
  all.insert(all.end(), log.begin(), log.end());
  ASSERT_TRUE(sub.waitUntil([&] { return payloads(sub.output(), "q/frames").size() >= all.size(); }, 10000));
  EXPECT_TRUE(payloads(sub.output(), "q/frames") == all) << sub.output();
}

// The monitor publishes too: its run loop sleeps on the serial port, the
// console and the output's wake-up, so it says it is connected while the
// line is still quiet, and each frame goes out as it is decoded.
TEST_F(MqttOutput, TheMonitorPublishesFromItsRunLoop) {
  ASSERT_EQ(run("printf 'N0CALL-7>APRS:first\\nN0CALL-7>APRS:second\\n' | " + gen() + " --intervals schedule.txt -"),
            0);
  startBroker();
  ChildProcess sub;
  startSubscriber(sub);
  SerialStandin standin;
  standin.schedule = path("schedule.txt");
  standin.gate = path("gate");
  ChildProcess monitor;
  monitor.environment = standin.environment();
  ASSERT_TRUE(monitor.start(SerialStandin::monitor({"--mqtt", "mqtt://127.0.0.1:" + port_ + "/q"}),
                            ChildProcess::Stdio::kPipes, dir_.path()));
  ASSERT_TRUE(monitor.send("2\n3\nn\nrun.log\n"));
  ASSERT_TRUE(monitor.waitFor("MQTT broker 127.0.0.1:" + port_ + " connected", 10000)) << monitor.output();
  std::ofstream(path("gate")) << "";
  ASSERT_TRUE(sub.waitUntil([&] { return payloads(sub.output(), "q/frames").size() >= 2; }, 10000)) << sub.output();
  ASSERT_TRUE(monitor.send("\n"));  // RETURN
  EXPECT_EQ(monitor.waitExit(10000), 0) << monitor.output();
  EXPECT_NE(monitor.output().find("MQTT: 2 frames published, 0 dropped"), std::string::npos) << monitor.output();
  const std::vector<std::string> frames = payloads(sub.output(), "q/frames");
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(frames[0])["info_text"], "first");
  EXPECT_EQ(nlohmann::json::parse(frames[1])["info_text"], "second");
  EXPECT_FALSE(nlohmann::json::parse(frames[1]).contains("position")) << frames[1];
  EXPECT_TRUE(sub.waitFor("q/status offline", 10000)) << sub.output();
}

// What the command line gets wrong is a usage error of both programs; a
// broker that is not there is not an error at all.
TEST_F(MqttOutput, BadUrlsAndOptionsAreUsageErrorsAndNoBrokerIsNone) {
  ASSERT_EQ(run(gen() + " --random 2 --wav r.wav"), 0) << errors();
  struct Case {
    std::string_view options;
    std::string_view message;
  };
  const Case cases[] = {
      {"--mqtt http://127.0.0.1/q", "not an MQTT URL"},
      {"--mqtt mqtt://127.0.0.1", "no topic prefix"},
      {"--mqtt mqtt://127.0.0.1:99999/q", "not a port"},
      {"--mqtt mqtt://user:pw@127.0.0.1/q", "no password in the URL"},
      {"--mqtt mqtt://127.0.0.1/q/#", "wildcard"},
      {"--mqtt mqtt://127.0.0.1/q --mqtt-cafile ca.pem", "--mqtt-cafile needs an mqtts:// URL"},
      {"--mqtt mqtt://127.0.0.1/q --mqtt-qos 2", "--mqtt-qos"},
      {"--mqtt-qos 1", "--mqtt-qos"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    for (const char* program : {"quorvel-decode", "quorvel"}) {
      EXPECT_EQ(run(bin(program) + " " + std::string(c.options) +
                    (std::string_view(program) == "quorvel-decode" ? " r.wav" : "") + " </dev/null"),
                2);
      EXPECT_NE(errors().find(c.message), std::string::npos) << errors();
    }
  }
  // Nothing listens on the port: the decode runs, and says so.
  EXPECT_EQ(run(decode() + " -o log.txt --mqtt mqtt://127.0.0.1:" + port_ + "/q r.wav"), 0);
  EXPECT_NE(errors().find("not reachable (Connection refused)"), std::string::npos) << errors();
  EXPECT_NE(errors().find("MQTT: 0 frames published, 2 dropped"), std::string::npos) << errors();
  EXPECT_NE(readFile(path("log.txt")).find("2 total frames received"), std::string::npos);
  // A password file that cannot be read is the run's error.
  EXPECT_EQ(run(decode() + " --mqtt mqtt://u@127.0.0.1:" + port_ + "/q --mqtt-password-file none r.wav"), 1);
  EXPECT_NE(errors().find("--mqtt-password-file none: cannot be read"), std::string::npos) << errors();
}

}  // namespace

}  // namespace quorvel
