#pragma once
// The two build back ends as the end-to-end tests meet them: the name that
// selects each, a board it builds for, and where it leaves the firmware.

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "support/zav_bench.h"

namespace zav::test {

struct Backend {
  std::string name;  // ZAV_BUILD_BACKEND
  std::string board;
  // Where the back end leaves the firmware of the sketch folder `sketch`.
  std::function<std::filesystem::path(const ZavBench&, const std::filesystem::path& sketch)> build_folder;
  std::string elf_name;
  std::string hex_name;
};

inline void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

inline const Backend kPlatformio{"platformio", "uno",
                                 [](const ZavBench& bench, const std::filesystem::path& sketch) {
                                   return bench.tmp() / "zav_pio" / sketch.filename() / ".pio" / "build" / "zav";
                                 },
                                 "firmware.elf", "firmware.hex"};
inline const Backend kArduinoCli{"arduino", "arduino:avr:uno",
                                 [](const ZavBench&, const std::filesystem::path& sketch) {
                                   return sketch / "build" / "arduino.avr.uno";
                                 },
                                 "blink.ino.elf", "blink.ino.hex"};

}  // namespace zav::test
