// The bench tools' adapters, with a pseudo-terminal as the board's port.
#include <gtest/gtest.h>

#include "config/config.h"
#include "base/json_text.h"
#include "mcp_server/adapters/bench_tools.h"
#include "support/fake_sysfs.h"
#include "support/pty_pair.h"
#include "support/scoped_env.h"
#include "support/zav_bench.h"

namespace zav::mcp {
namespace {

// Calls an adapter as the server does: with the configuration read when the call starts.
struct Tools {
  McpServerServices services;
  PendingLoginSlot pending_login;
  DebugSessionSlot debug_session;

  // A fresh snapshot per call means config changes made between calls, such as set_default_device,
  // are seen by the next call.
  template <class Adapter, class... Params>
  std::string call(Adapter adapter, Params... params) {
    ConfigSnapshot snapshot = take_config_snapshot();
    return adapter(ToolContext{{pending_login, debug_session, services}, snapshot}, std::move(params)...);
  }
};

class BenchTools : public ::testing::Test {
 protected:
  void SetUp() override { env.set("ZAV_CONFIG_DIR", state.path().string()); }
  test::TempDir state;
  test::ScopedEnv env;
  Tools server;
};

TEST_F(BenchTools, DeviceInfoWithoutAnyPortIsThePortErrorObject) {
  EXPECT_EQ(server.call(get_device_info, PortParam{}),
            R"({"error":"No port specified and no default port in config. Run `zav init` or pass --port explicitly."})");
}

// With a PTY that matches no board and no config, the fields take the defaults shown; once a
// default device is set, a call without a port uses it.
TEST_F(BenchTools, DeviceInfoOnAnUnrecognisedPortFallsBackToTheConfiguredDevice) {
  test::PtyPair board;
  EXPECT_EQ(server.call(get_device_info, PortParam{board.port()}),
            R"({"baud":9600,"board":"Unknown","fqbn":"","port":")" + board.port() + R"(","product_id":"","vendor_id":""})");
  ASSERT_TRUE(set_default_device(board.port(), "Arduino Uno", "arduino:avr:uno", 115200).ok());
  EXPECT_EQ(server.call(get_device_info, PortParam{}),
            R"({"baud":115200,"board":"Arduino Uno","fqbn":"arduino:avr:uno","port":")" + board.port() +
                R"(","product_id":"","vendor_id":""})");
}

// The fake sysfs entry makes /dev/ttyACM0 a recognised board. Its name, fqbn and IDs win over the
// configured device, while baud still comes from the configuration.
TEST_F(BenchTools, DeviceInfoOnARecognisedBoardTakesTheBoardsFieldsOverTheConfiguration) {
  test::TempDir sys;
  test::add_sysfs_acm_board(sys.path(), "ttyACM0", "2341", "0043");
  env.set("ZAV_SYSFS_ROOT", sys.path().string());
  ASSERT_TRUE(set_default_device("/dev/ttyACM0", "My ESP32", "esp32:esp32:esp32", 115200).ok());
  const std::string uno =
      R"({"baud":115200,"board":"Arduino Uno","fqbn":"arduino:avr:uno","port":"/dev/ttyACM0","product_id":"0043","vendor_id":"2341"})";
  EXPECT_EQ(server.call(get_device_info, PortParam{}), uno);
  EXPECT_EQ(server.call(get_device_info, PortParam{"/dev/ttyACM0"}), uno);
  // Another port: no board there, so the configured device fills in.
  EXPECT_EQ(server.call(get_device_info, PortParam{"/dev/ttyACM1"}),
            R"({"baud":115200,"board":"My ESP32","fqbn":"esp32:esp32:esp32","port":"/dev/ttyACM1","product_id":"","vendor_id":""})");
}

TEST_F(BenchTools, DevicesBecomeCompactObjectsInBoardOrder) {
  // Keys come out in alphabetical order, and the sixth field of a board does not appear in the
  // output.
  std::vector<tools::DetectedBoard> boards{{"/dev/ttyACM0", "Arduino Uno", "arduino:avr:uno", "2341", "0043", "uno"},
                                           {"/dev/ttyUSB0", "Board", "", "1234", "abcd", std::nullopt}};
  EXPECT_EQ(dump_json(devices_to_json(boards)),
            R"([{"board":"Arduino Uno","fqbn":"arduino:avr:uno","port":"/dev/ttyACM0","product_id":"0043","vendor_id":"2341"},)"
            R"({"board":"Board","fqbn":"","port":"/dev/ttyUSB0","product_id":"abcd","vendor_id":"1234"}])");
  EXPECT_EQ(dump_json(devices_to_json({})), "[]");
}

TEST_F(BenchTools, SerialToolsPassTheServiceTextsOn) {
  test::PtyPair board;
  // An empty message still writes one byte, a newline.
  EXPECT_EQ(server.call(serial_write, SerialWriteParams{"", board.port(), std::nullopt}),
            "OK: wrote 1 byte(s) to " + board.port());
  EXPECT_EQ(board.receive(), "\n");
  board.send("ready\r\n");
  EXPECT_EQ(server.call(serial_read, SerialReadParams{200, board.port(), 115200}), "ready\r\n");
  // The read sets the port to the requested baud, which the PTY side reports.
  EXPECT_EQ(board.port_baud(), 115200u);
  // A pseudo-terminal has no modem lines: the service's failure text comes back as it is.
  EXPECT_EQ(server.call(reset_device, PortParam{board.port()}),
            "ERROR: Could not reset " + board.port() + ": Inappropriate ioctl for device");
  EXPECT_EQ(server.call(serial_write, SerialWriteParams{"x", std::nullopt, std::nullopt}),
            "ERROR: No port specified and no default port in config. Run `zav init` or pass --port explicitly.");
}

// The C SDK warning comes after the flash, whatever its outcome, and only then.
TEST(FlashTool, WarningLineGoesBeforeTheFlashText) {
  test::TempDir state, empty, sketch;
  test::ScopedEnv env;
  env.set("ZAV_CONFIG_DIR", state.path().string());
  env.set("ZAV_BUILD_BACKEND", "arduino");
  // Both PATH and XDG_DATA_HOME point at an empty folder, so no arduino-cli can be found and every
  // flash fails.
  env.set("PATH", empty.path().string());  // no arduino-cli: the flash itself fails
  env.set("XDG_DATA_HOME", empty.path().string());
  int asked = 0;
  std::optional<std::string> warning;
  McpServerServices services;
  // Counts how often the flash asks for the warning, to show it is asked once per attempted flash.
  services.c_sdk_warning = [&] {
    ++asked;
    return warning;
  };
  Tools server{services, {}, {}};
  FlashParams params{sketch.path().string(), std::nullopt, "arduino:avr:uno", "/dev/ttyACM9"};

  const std::string failed = server.call(flash, params);
  // rfind with position 0 only matches at the start, so this is a starts-with check.
  EXPECT_EQ(failed.rfind("ERROR: Executable not found: arduino-cli not found", 0), 0u) << failed;
  warning = "local zav-sdk-c at /src/zav-sdk-c has edits newer than the synced Arduino library";
  EXPECT_EQ(server.call(flash, params), "warning: " + *warning + "\n" + failed);
  EXPECT_EQ(asked, 2);

  FlashParams no_port = params;
  no_port.port = "";
  // A missing port is refused before any flash, so the warning is not asked for.
  EXPECT_EQ(server.call(flash, no_port), "ERROR: Missing port (pass port= or run `zav init`)");
  EXPECT_EQ(asked, 2) << "nothing was flashed, so there is nothing to warn about";
}

}  // namespace
}  // namespace zav::mcp
