/*
 * Tests the built-in board tables and USB board identification. KNOWN_BOARDS maps a USB pair to a
 * name, an FQBN and a PlatformIO board id, and PIO_BOARD_PLATFORMS maps a board id to its
 * platform. identify_usb_boards prefers the table over a scanned index when naming USB serial
 * ports. pick_board_on_port chooses one result, and detect_usb_boards runs the whole path using
 * the environment-located cache.
 */
#include "tools/boards/boards.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/environment.h"
#include "support/zav_bench.h"

namespace zav::tools {
using platform::SerialPortInfo;
using platform::SerialPortKind;

// Rows are written as hex text and parsed with base 16, so the table is compared exactly as
// listed, order included.
TEST(KnownBoards, HoldsTheNineteenRowsInOrder) {
  struct Row {
    const char *vid, *pid, *name, *fqbn, *pio;
  } rows[] = {
      {"2341", "0043", "Arduino Uno", "arduino:avr:uno", "uno"},
      {"2341", "0010", "Arduino Mega 2560", "arduino:avr:mega", "megaatmega2560"},
      {"2341", "0036", "Arduino Leonardo", "arduino:avr:leonardo", "leonardo"},
      {"2341", "0058", "Arduino Nano", "arduino:avr:nano", "nanoatmega328"},
      {"2a03", "0043", "Arduino Uno", "arduino:avr:uno", "uno"},
      {"2a03", "0010", "Arduino Mega 2560", "arduino:avr:mega", "megaatmega2560"},
      {"2a03", "0036", "Arduino Leonardo", "arduino:avr:leonardo", "leonardo"},
      {"2a03", "0058", "Arduino Nano", "arduino:avr:nano", "nanoatmega328"},
      {"10c4", "ea60", "ESP32 (CP210x)", "esp32:esp32:esp32", "esp32dev"},
      {"1a86", "7523", "ESP32 (CH340)", "esp32:esp32:esp32", "esp32dev"},
      {"0403", "6001", "ESP8266 (FTDI)", "esp8266:esp8266:generic", "esp01_1m"},
      {"303a", "1001", "ESP32-S3 (USB-JTAG)", "esp32:esp32:esp32s3", "esp32-s3-devkitc-1"},
      {"0483", "3748", "STM32 (ST-Link V2)", "STMicroelectronics:stm32:Nucleo_64", "nucleo_f401re"},
      {"0483", "374b", "STM32 (ST-Link V2-1)", "STMicroelectronics:stm32:Nucleo_64", "nucleo_f401re"},
      {"0483", "374e", "STM32 (ST-Link V3)", "STMicroelectronics:stm32:Nucleo_64", "nucleo_f401re"},
      {"0483", "374f", "STM32 (ST-Link V3)", "STMicroelectronics:stm32:Nucleo_64", "nucleo_f401re"},
      {"0483", "df11", "STM32 (DFU bootloader)", "STMicroelectronics:stm32:GenF1", "genericSTM32F103C8"},
      {"2e8a", "000a", "Raspberry Pi Pico", "rp2040:rp2040:rpipico", "pico"},
      {"16c0", "0483", "Teensy (PJRC)", "teensy:avr:teensy41", "teensy41"},
  };
  ASSERT_EQ(std::size(rows), KNOWN_BOARDS.size());
  for (size_t i = 0; i < KNOWN_BOARDS.size(); ++i) {
    const KnownBoard& b = KNOWN_BOARDS[i];
    EXPECT_EQ(b.vid, std::stoul(rows[i].vid, nullptr, 16)) << i;
    EXPECT_EQ(b.pid, std::stoul(rows[i].pid, nullptr, 16)) << i;
    EXPECT_EQ(b.name, rows[i].name) << i;
    EXPECT_EQ(b.fqbn, rows[i].fqbn) << i;
    EXPECT_EQ(b.pio_board, rows[i].pio) << i;
  }
}

// Each row's FQBN must look up that same row's board id. Rows that share an FQBN, such as the four
// ST-Link rows, must therefore share a board id. Every board id must also have a platform.
TEST(KnownBoards, PairsAreUniqueAndSharedFqbnsShareTheBoardId) {
  std::set<std::pair<uint16_t, uint16_t>> pairs;
  for (const KnownBoard& b : KNOWN_BOARDS) {
    EXPECT_TRUE(pairs.insert({b.vid, b.pid}).second) << b.name;
    EXPECT_EQ(pio_board_for_fqbn(b.fqbn), std::string(b.pio_board)) << b.fqbn;
    EXPECT_TRUE(pio_platform_for_board(b.pio_board).has_value()) << b.pio_board;
  }
}

TEST(PioBoardPlatforms, HoldsTheSeventeenRows) {
  std::pair<const char*, const char*> rows[] = {
      {"esp32dev", "espressif32"},        {"esp32-s3-devkitc-1", "espressif32"},
      {"esp32-c3-devkitm-1", "espressif32"}, {"esp32-c6-devkitc-1", "espressif32"},
      {"esp32-s2-saola-1", "espressif32"}, {"esp01_1m", "espressif8266"},
      {"nodemcuv2", "espressif8266"},     {"pico", "raspberrypi"},
      {"rpipicow", "raspberrypi"},        {"genericSTM32F103C8", "ststm32"},
      {"nucleo_f401re", "ststm32"},       {"bluepill_f103c8", "ststm32"},
      {"uno", "atmelavr"},                {"megaatmega2560", "atmelavr"},
      {"nanoatmega328", "atmelavr"},      {"leonardo", "atmelavr"},
      {"teensy41", "teensy"},
  };
  ASSERT_EQ(std::size(rows), PIO_BOARD_PLATFORMS.size());
  for (size_t i = 0; i < PIO_BOARD_PLATFORMS.size(); ++i) {
    EXPECT_EQ(PIO_BOARD_PLATFORMS[i].board, rows[i].first);
    EXPECT_EQ(PIO_BOARD_PLATFORMS[i].platform, rows[i].second);
    EXPECT_EQ(pio_platform_for_board(rows[i].first), std::string(rows[i].second));
  }
}

// FQBN lookup is exact and case-sensitive; an unknown or empty FQBN gives nullopt.
TEST(BoardLookups, FqbnToBoardIdAndBoardIdToPlatform) {
  // Every row of the known-board table is looked up above; these are the misses.
  std::pair<std::string, std::optional<std::string>> fqbns[] = {
      {"arduino:avr:uno", "uno"},
      {"esp32:esp32:esp32c3", std::nullopt},
      {"Arduino:avr:uno", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [fqbn, board] : fqbns) EXPECT_EQ(pio_board_for_fqbn(fqbn), board) << fqbn;

  std::pair<std::string, std::optional<std::string>> boards[] = {
      {"esp32dev", "espressif32"}, {"ESP32DEV", std::nullopt}, {"uno_clone", std::nullopt}, {"", std::nullopt}};
  // Board ids that only a scanned index knows, such as uno_clone, have no platform here.
  for (const auto& [board, platform] : boards) EXPECT_EQ(pio_platform_for_board(board), platform) << board;
}

// Only Usb-kind ports are identified, so the Pci port with a known pair is dropped, along with the
// Bluetooth and Unknown ports. A table row beats an index entry for the same pair, index-only hits
// get an empty FQBN, and unmatched pairs are dropped. Results keep port order, with ids shown as
// lower-case four-digit hex.
TEST(BoardIdentification, TableFirstThenIndexInPortOrder) {
  BoardHwidsIndex index{
      {{0x2341, 0x0043}, {"Index Uno", "index_uno", "atmelavr"}},  // the table wins
      {{0x1209, 0xbeef}, {"Index Only", "index_only", "atmelavr"}},
  };
  std::vector<SerialPortInfo> ports{
      {"/dev/ttyACM0", SerialPortKind::Usb, 0x2341, 0x0043},
      {"/dev/ttyACM1", SerialPortKind::Usb, 0x2341, 0x0043},
      {"/dev/ttyACM2", SerialPortKind::Usb, 0x2a03, 0x0043},
      {"/dev/ttyS4", SerialPortKind::Pci, 0x2341, 0x0043},
      {"/dev/rfcomm0", SerialPortKind::Bluetooth, 0, 0},
      {"/dev/ttyS0", SerialPortKind::Unknown, 0, 0},
      {"/dev/ttyACM3", SerialPortKind::Usb, 0x0483, 0x374e},
      {"/dev/ttyACM4", SerialPortKind::Usb, 0x0483, 0x374f},
      {"/dev/ttyUSB0", SerialPortKind::Usb, 0x0403, 0x6015},
      {"/dev/ttyACM5", SerialPortKind::Usb, 0x1209, 0xbeef},
      {"/dev/ttyACM6", SerialPortKind::Usb, 0x2e8a, 0x000a},
  };
  std::vector<DetectedBoard> expected{
      {"/dev/ttyACM0", "Arduino Uno", "arduino:avr:uno", "2341", "0043", "uno"},
      {"/dev/ttyACM1", "Arduino Uno", "arduino:avr:uno", "2341", "0043", "uno"},
      {"/dev/ttyACM2", "Arduino Uno", "arduino:avr:uno", "2a03", "0043", "uno"},
      {"/dev/ttyACM3", "STM32 (ST-Link V3)", "STMicroelectronics:stm32:Nucleo_64", "0483", "374e", "nucleo_f401re"},
      {"/dev/ttyACM4", "STM32 (ST-Link V3)", "STMicroelectronics:stm32:Nucleo_64", "0483", "374f", "nucleo_f401re"},
      {"/dev/ttyACM5", "Index Only", "", "1209", "beef", "index_only"},
      {"/dev/ttyACM6", "Raspberry Pi Pico", "rp2040:rp2040:rpipico", "2e8a", "000a", "pico"},
  };
  EXPECT_EQ(identify_usb_boards(ports, index), expected);
}

TEST(BoardIdentification, BridgePairsNeverComeFromTheIndex) {
  // A definition declaring 0403:6015 exists among the fixtures; the scan drops it.
  BoardHwidsIndex index = scan_board_definitions(test::fixtures_dir() / "platformio" / "platforms");
  // Even with the fixture index in hand, the bridge pair 0403:6015 yields no board.
  std::vector<SerialPortInfo> ports{{"/dev/ttyUSB0", SerialPortKind::Usb, 0x0403, 0x6015},
                                    {"/dev/ttyUSB1", SerialPortKind::Usb, 0x1209, 0xbeef}};
  auto boards = identify_usb_boards(ports, index);
  ASSERT_EQ(boards.size(), 1u);
  EXPECT_EQ(boards[0].port, "/dev/ttyUSB1");
  EXPECT_EQ(boards[0].name, "noname");
  EXPECT_EQ(boards[0].fqbn, "");
}

// Matching is exact: case and spaces count, so "com3" and " COM3" miss. No port means the first
// board is taken, and an empty list gives nothing.
TEST(BoardIdentification, PickByExactPortOrTakeTheFirst) {
  std::vector<DetectedBoard> boards{
      {"COM3", "Arduino Uno", "arduino:avr:uno", "2341", "0043", "uno"},
      {"COM7", "ESP32 (CP210x)", "esp32:esp32:esp32", "10c4", "ea60", "esp32dev"},
  };
  struct Case {
    std::optional<std::string> port;
    std::optional<std::string> found;
  } cases[] = {{"COM7", "COM7"}, {"com3", std::nullopt}, {" COM3", std::nullopt}, {std::nullopt, "COM3"}};
  for (const auto& c : cases) {
    auto board = pick_board_on_port(boards, c.port);
    EXPECT_EQ(board ? std::optional(board->port) : std::nullopt, c.found) << c.port.value_or("(none)");
  }
  EXPECT_FALSE(pick_board_on_port({}, std::nullopt).has_value());
}

TEST(BoardIdentification, DetectionBuildsTheIndexOnceEvenWithoutBoards) {
  test::TempDir dir;
  platform::set_env_var("HOME", dir.path().string());
  platform::set_env_var("ZAV_CONFIG_DIR", (dir.path() / "state").string());
  platform::set_env_var("PLATFORMIO_CORE_DIR", (dir.path() / "pio").string());
  std::filesystem::path cache = dir.path() / "state" / "board_hwids_cache.json";

  // Real attached boards may appear here, so the loop checks only the shape of whatever is
  // detected.
  for (const auto& board : detect_usb_boards()) {
    EXPECT_EQ(board.vendor_id.size(), 4u);
    EXPECT_TRUE(board.pio_board && !board.pio_board->empty());
  }
  // The first detection writes the cache even when no board is connected and the core folder is
  // missing.
  ASSERT_TRUE(std::filesystem::exists(cache));
  // Later detections in the process use the index already in memory.
  std::filesystem::remove(cache);
  (void)detect_usb_boards();
  EXPECT_FALSE(std::filesystem::exists(cache));
}

}  // namespace zav::tools
