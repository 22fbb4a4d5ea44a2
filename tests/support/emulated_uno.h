#pragma once
// An Arduino Uno on the bench without hardware: a sketch built with avr-gcc
// and Debian's Arduino AVR core, run in qemu-system-avr, its serial line
// bridged by socat to a pseudo-terminal that serves as the board's port.

#include <filesystem>
#include <memory>
#include <string>

#include "support/background_process.h"

namespace zav::test {

// Builds SKETCH.ino with tests/fixtures/avr/build_uno_sketch.sh into out_dir;
// gives the ELF path (the .hex lies beside it). Throws when the build fails.
std::filesystem::path build_uno_sketch(const std::filesystem::path& sketch, const std::filesystem::path& out_dir);

class EmulatedUno {
 public:
  // Starts the emulator on `elf` and the bridge; work files go in `work_dir`.
  EmulatedUno(const std::filesystem::path& elf, const std::filesystem::path& work_dir);
  ~EmulatedUno();

  // The board's serial port (a link to the bridge's pseudo-terminal).
  const std::filesystem::path& port() const { return port_; }

 private:
  std::unique_ptr<BackgroundProcess> qemu_;
  std::unique_ptr<BackgroundProcess> bridge_;
  std::filesystem::path port_;
};

}  // namespace zav::test
