/*
 * Holds the fixed wording of the PlatformIO and arduino-cli build back ends, and backend_words
 * picks one set by back-end kind. Each set is a function-local static filled once by an
 * immediately invoked lambda, so the returned reference stays valid for the rest of the program.
 * Strings left unset stay empty and flags stay false. Both sets fill all three function-pointer
 * members.
 */
#include "commands/backend_words.h"

#include <fmt/format.h>

#include "config/defaults.h"

namespace zav {
namespace {

// pip's failure as the PlatformIO install reports it.
std::string pip_failure(const Error& error) {
  // A not_found error is worded as python being absent, since pip runs under it; any other error
  // shows its own message, indented.
  if (error.kind() == ErrorKind::not_found) return "  python not found — cannot install platformio\n";
  return "  " + error.message() + "\n";
}

// Arduino's failed install prints nothing to standard output; its only line comes from failed.
std::string none(const Error&) { return ""; }

const BackendWords& platformio_words() {
  static const BackendWords words = [] {
    BackendWords w;
    w.missing_active = "platformio not found  (the active build backend)";
    w.missing_active_hint = "Run: zav install-deps";
    w.missing_inactive = "platformio not found  (optional — arduino backend is active)";
    w.missing_inactive_hint = "Run `zav install-deps` to enable the board-universal PlatformIO backend";
    w.ensuring = "  Ensuring PlatformIO (board-universal build backend)…\n";
    w.installing = "  installing platformio…\n";
    w.init_failed = [](const Error& error) {
      return pip_failure(error) + "  ⚠  could not install platformio — install manually: pip install platformio\n";
    };
    // The "{}" is filled with the detected board's setting when init prints it.
    w.board_setting = "  ✓ PlatformIO board: {}\n";
    w.heading = "platformio  (default build backend)\n";
    w.failed_detail = pip_failure;
    w.failed = [](const Error&) {
      return std::string("  ⚠  PlatformIO install failed — install manually: pip install platformio\n");
    };
    w.shows_version = true;
    return w;
  }();
  return words;
}

const BackendWords& arduino_words() {
  static const BackendWords words = [] {
    BackendWords w;
    w.missing_active = "arduino-cli not found";
    w.missing_active_hint = fmt::format("Install from {}", kArduinoCliInstallPageUrl);
    w.missing_inactive = "arduino-cli not found  (optional — PlatformIO backend is active)";
    w.missing_inactive_hint =
        fmt::format("Install from {} only if you need ZAV_BUILD_BACKEND=arduino", kArduinoCliInstallPageUrl);
    w.installing = "  ⚠  arduino-cli not found — installing automatically…\n";
    w.installed = "  ✓ arduino-cli installed.\n";
    w.unverified = "  ⚠  arduino-cli installed but could not be verified. Restart your terminal if commands fail.\n";
    w.toolchain = "  Ensuring build toolchain (esp32 core + zav library)…\n";
    w.init_failed = [](const Error& error) {
      return fmt::format("  ⚠  Could not auto-install arduino-cli: {}\n  Install manually: {}\n", error.message(),
                         kArduinoCliInstallPageUrl);
    };
    w.heading = "\narduino-cli  (optional — ZAV_BUILD_BACKEND=arduino)\n";
    w.failed_detail = none;
    w.failed = [](const Error& error) { return "  ✗ " + error.message() + "\n"; };
    // Only the arduino set ends install-deps on failure; PlatformIO's failure is reported and the
    // command goes on.
    w.failure_ends_command = true;
    w.verification_failed = "  ✗ arduino-cli verification failed.\n";
    return w;
  }();
  return words;
}

}  // namespace

const BackendWords& backend_words(BuildBackendKind kind) {
  switch (kind) {
    case BuildBackendKind::arduino: return arduino_words();
    // PlatformIO breaks out to the shared return below, which also answers any kind the switch
    // does not name.
    case BuildBackendKind::platformio: break;
  }
  return platformio_words();
}

}  // namespace zav
