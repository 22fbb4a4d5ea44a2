/*
 * Builds the default sketchbook path: "Arduino" under profile_dir, or a relative "Arduino" when it
 * has none.
 */
#include "platform/arduino_sketchbook.h"

#include "platform/known_folders.h"

namespace zav::platform {

std::filesystem::path default_arduino_sketchbook_dir() {
  return profile_dir().value_or(std::filesystem::path()) / "Arduino";
}

}  // namespace zav::platform
