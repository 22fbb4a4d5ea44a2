#pragma once
// What init, doctor and install-deps say about each build back end: the
// back ends' own names for their tools, hints and install failures.

#include <string>

#include "base/error.h"
#include "config/config_snapshot.h"

namespace zav {

struct BackendWords {
  // doctor: the tool is missing while this back end is active, or while another is.
  std::string missing_active;
  std::string missing_active_hint;
  std::string missing_inactive;
  std::string missing_inactive_hint;

  // init: before the tool step, as the install starts, after it went through
  // (and could not be verified), and before the toolchain step. Empty ones are
  // not printed.
  std::string ensuring;
  std::string installing;
  std::string installed;
  std::string unverified;
  std::string toolchain;
  // init: the failed install, its reason line included.
  std::string (*init_failed)(const Error& error);
  // init: the board setting stored for the detected board, "{}" its value.
  std::string board_setting;

  // install-deps: the section heading; the failed install's lines on standard
  // output, then on standard error; whether that failure ends the command;
  // whether the tool's version is shown after it went through.
  std::string heading;
  std::string (*failed_detail)(const Error& error);
  std::string (*failed)(const Error& error);
  bool failure_ends_command = false;
  bool shows_version = false;
  std::string verification_failed;
};

const BackendWords& backend_words(BuildBackendKind kind);

}  // namespace zav
