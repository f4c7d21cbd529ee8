#include "platform/posix_serial_device.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "capture/interval_ring.h"
#include "capture/serial_capture.h"

namespace quorvel {

namespace {

// What is not a serial port with modem lines is refused at the start of the
// run with a reason, before any thread runs.
TEST(PosixSerialDevice, RefusesWhatIsNoSerialPort) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quorvel-serial-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "plain").string();
  std::ofstream(file) << "x";
  int master = -1, slave = -1;
  char ptyName[128] = {};
  ASSERT_EQ(openpty(&master, &slave, ptyName, nullptr, nullptr), 0);

  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {(dir / "ttyS9").string(), "no such device"},
      {"/dev/null", "not a serial port"},
      {dir.string(), "not a serial port"},
      {file, "not a serial port"},
      {ptyName, "not a serial port"},  // a terminal, but without modem-line counters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<SerialDevice> device = makePosixSerialDevice();
    IntervalRing ring;
    SerialCapture capture(*device, ring, c.path);
    capture.initUart();
    ASSERT_NE(capture.failure(), nullptr);
    EXPECT_EQ(std::string(capture.failure()), "cannot open serial device " + c.path + ": " + c.reason);
    capture.start();
    capture.stop();
  }
  close(master);
  close(slave);
  std::filesystem::remove_all(dir);
}

// A port is left as it was found, also when the open fails after the
// device was set up; the active system console is refused without being
// opened. A pseudo-terminal stands in for both: it takes the terminal
// settings but has no modem-line counters.
TEST(PosixSerialDevice, LeavesThePortAsFoundAndRefusesTheSystemConsole) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quorvel-console-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  int master = -1, slave = -1;
  char ptyName[128] = {};
  ASSERT_EQ(openpty(&master, &slave, ptyName, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  const std::string pts = std::string(ptyName).substr(std::string("/dev/").size());
  std::ofstream(dir / "other") << "tty0 ttyS9\n";
  std::ofstream(dir / "this") << "tty0 " << pts << "\n";

  struct Case {
    std::string consoles;
    std::string reason;
  };
  const Case cases[] = {
      {(dir / "other").string(), "not a serial port"},
      {(dir / "this").string(),
       "it is the active system console (/sys/class/tty/console/active), which is not touched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.consoles);
    std::unique_ptr<SerialDevice> device = makePosixSerialDevice(c.consoles.c_str());
    IntervalRing ring;
    SerialCapture capture(*device, ring, ptyName);
    capture.initUart();
    ASSERT_NE(capture.failure(), nullptr);
    EXPECT_EQ(std::string(capture.failure()), "cannot open serial device " + std::string(ptyName) + ": " + c.reason);
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  }
  close(master);
  close(slave);
  std::filesystem::remove_all(dir);
}

}  // namespace

}  // namespace quorvel
