#pragma once
// Which board sits on which USB serial port, and the three names of a board:
// display name ("Arduino Uno"), Arduino FQBN ("arduino:avr:uno") and
// PlatformIO board id ("uno").

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial_ports.h"
#include "tools/boards/board_index.h"

namespace zav::tools {

struct KnownBoard {
  uint16_t vid;
  uint16_t pid;
  std::string_view name;
  std::string_view fqbn;
  std::string_view pio_board;
};

inline constexpr std::array<KnownBoard, 19> KNOWN_BOARDS{{
    {0x2341, 0x0043, "Arduino Uno", "arduino:avr:uno", "uno"},
    {0x2341, 0x0010, "Arduino Mega 2560", "arduino:avr:mega", "megaatmega2560"},
    {0x2341, 0x0036, "Arduino Leonardo", "arduino:avr:leonardo", "leonardo"},
    {0x2341, 0x0058, "Arduino Nano", "arduino:avr:nano", "nanoatmega328"},
    {0x2a03, 0x0043, "Arduino Uno", "arduino:avr:uno", "uno"},
    {0x2a03, 0x0010, "Arduino Mega 2560", "arduino:avr:mega", "megaatmega2560"},
    {0x2a03, 0x0036, "Arduino Leonardo", "arduino:avr:leonardo", "leonardo"},
    {0x2a03, 0x0058, "Arduino Nano", "arduino:avr:nano", "nanoatmega328"},
    {0x10c4, 0xea60, "ESP32 (CP210x)", "esp32:esp32:esp32", "esp32dev"},
    {0x1a86, 0x7523, "ESP32 (CH340)", "esp32:esp32:esp32", "esp32dev"},
    {0x0403, 0x6001, "ESP8266 (FTDI)", "esp8266:esp8266:generic", "esp01_1m"},
    {0x303a, 0x1001, "ESP32-S3 (USB-JTAG)", "esp32:esp32:esp32s3", "esp32-s3-devkitc-1"},
    {0x0483, 0x3748, "STM32 (ST-Link V2)", "STMicroelectronics:stm32:Nucleo_64", "nucleo_f401re"},
    {0x0483, 0x374b, "STM32 (ST-Link V2-1)", "STMicroelectronics:stm32:Nucleo_64", "nucleo_f401re"},
    {0x0483, 0x374e, "STM32 (ST-Link V3)", "STMicroelectronics:stm32:Nucleo_64", "nucleo_f401re"},
    {0x0483, 0x374f, "STM32 (ST-Link V3)", "STMicroelectronics:stm32:Nucleo_64", "nucleo_f401re"},
    {0x0483, 0xdf11, "STM32 (DFU bootloader)", "STMicroelectronics:stm32:GenF1", "genericSTM32F103C8"},
    {0x2e8a, 0x000a, "Raspberry Pi Pico", "rp2040:rp2040:rpipico", "pico"},
    {0x16c0, 0x0483, "Teensy (PJRC)", "teensy:avr:teensy41", "teensy41"},
}};

struct PioBoardPlatform {
  std::string_view board;
  std::string_view platform;
};

inline constexpr std::array<PioBoardPlatform, 17> PIO_BOARD_PLATFORMS{{
    {"esp32dev", "espressif32"},
    {"esp32-s3-devkitc-1", "espressif32"},
    {"esp32-c3-devkitm-1", "espressif32"},
    {"esp32-c6-devkitc-1", "espressif32"},
    {"esp32-s2-saola-1", "espressif32"},
    {"esp01_1m", "espressif8266"},
    {"nodemcuv2", "espressif8266"},
    {"pico", "raspberrypi"},
    {"rpipicow", "raspberrypi"},
    {"genericSTM32F103C8", "ststm32"},
    {"nucleo_f401re", "ststm32"},
    {"bluepill_f103c8", "ststm32"},
    {"uno", "atmelavr"},
    {"megaatmega2560", "atmelavr"},
    {"nanoatmega328", "atmelavr"},
    {"leonardo", "atmelavr"},
    {"teensy41", "teensy"},
}};

struct DetectedBoard {
  std::string port;        // as the system lists it
  std::string name;        // display name
  std::string fqbn;        // empty for a board known only from the PlatformIO index
  std::string vendor_id;   // four lowercase hex digits
  std::string product_id;  // four lowercase hex digits
  std::optional<std::string> pio_board;
  bool operator==(const DetectedBoard&) const = default;
};

// The recognised boards on the system's serial ports, in port-list order.
// Never fails: a failed listing gives no boards.
std::vector<DetectedBoard> detect_usb_boards();

// The board on `port` (exact match), or the first board when no port is given.
std::optional<DetectedBoard> find_board_on_port(const std::optional<std::string>& port);

std::optional<std::string> pio_board_for_fqbn(std::string_view fqbn);
std::optional<std::string> pio_platform_for_board(std::string_view board);

// ---- the pieces of the above, for callers that bring their own port list ----

const KnownBoard* find_known_board(uint16_t vid, uint16_t pid);

// Recognises the USB ports of a listing: built-in table first, then the index.
std::vector<DetectedBoard> identify_usb_boards(const std::vector<platform::SerialPortInfo>& ports,
                                               const BoardHwidsIndex& index);

std::optional<DetectedBoard> pick_board_on_port(const std::vector<DetectedBoard>& boards,
                                                const std::optional<std::string>& port);

}  // namespace zav::tools
