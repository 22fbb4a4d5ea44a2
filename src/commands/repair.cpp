// `zav repair`: signs in first when no token is stored, captures the board's
// serial output unless it is given, asks the platform for a diagnosis and
// prints the framed report. A token the platform refuses (HTTP 401) is renewed
// once and the request repeated once.
#include "commands/repair.h"

#include <fmt/format.h>

#include <iostream>
#include <optional>

#include "base/unicode_trim.h"
#include "commands/auth.h"
#include "commands/platform_text.h"
#include "commands/sign_in_words.h"
#include "config/config_snapshot.h"
#include "mcp_server/adapters/serial_answers.h"
#include "tools/cloud/repair_request.h"
#include "tools/boards/serial.h"
#include "tools/cloud/token_refresh.h"

namespace zav {
namespace {

constexpr uint32_t kDefaultCaptureMs = 5000;
constexpr const char* kNoSerialOutput =
    "no serial output captured — connect a device or use --serial to pass output directly";

// The pair to send, after a browser sign-in when none is stored.
Result<tools::SessionTokens> signed_in_tokens(const ConfigSnapshot& snapshot, const std::string& server) {
  const DiagnosisConfig& d = snapshot.config.diagnosis;
  if (d.access_token) return tools::SessionTokens{*d.access_token, d.refresh_token};
  std::cerr << "Authentication required. Starting login…" << std::endl;
  auto login = sign_in_and_store(snapshot, AuthLoginArgs{std::nullopt, std::nullopt, server});
  if (!login) return std::move(login).error();
  return tools::SessionTokens{login->access_token, login->refresh_token};
}

// The text to diagnose; empty when the capture failed, which is refused
// below like an empty text. A capture that filled up is refused with its own
// words: the board did send output, more than one request carries.
Result<std::string> serial_text(const RepairArgs& args, const ConfigSnapshot& snapshot) {
  if (args.serial) return *args.serial;
  uint32_t ms = args.capture_ms.value_or(kDefaultCaptureMs);
  std::cerr << "Capturing serial for " << ms << " ms…" << std::endl;
  auto captured = tools::capture_serial(snapshot, ms, args.port, args.baud);
  if (captured) return std::move(captured).value();
  if (captured.error().kind() == tools::PortError::Kind::CaptureFull) return mcp::port_error(captured.error());
  return std::string();
}

// Crash output to send: not blank, and not an "ERROR:" line, whether given or
// read from the board.
bool is_crash_text(const std::string& text) { return !is_blank(text) && !text.starts_with("ERROR:"); }

// The refused request once more with a renewed token. Without a refresh
// token a failure to remove the pair is reported; after a refresh it is not.
Result<tools::RepairOutput> retry_with_renewed_token(const std::string& server, const tools::SessionTokens& rejected,
                                                      const tools::RepairRequest& request) {
  auto renewed = tools::renew_session(server, rejected,
                                      [] { std::cerr << "Session expired, refreshing…" << std::endl; });
  if (!renewed) {
    if (auto* locked = std::get_if<tools::RefreshLockNotTaken>(&renewed.error())) return std::move(locked->error);
    tools::SessionEnded ended = std::get<tools::SessionEnded>(std::move(renewed).error());
    if (ended.why == tools::SessionEnd::no_refresh_token && !ended.cleared) return std::move(ended.cleared).error();
    return session_ended_error(ended.why);
  }
  if (!renewed->stored) return std::move(renewed->stored).error();
  return tools::request_repair(server, renewed->access_token, request);
}

void print_lines_indented(const std::string& text, std::ostream& out) {
  if (text.empty()) return;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r' && end != std::string::npos) line.pop_back();
    out << "    " << visible_controls(line) << "\n";
    if (end == std::string::npos || end + 1 == text.size()) return;
    start = end + 1;
  }
}

}  // namespace

void print_repair_report(const tools::RepairOutput& output, std::ostream& out) {
  std::string rule;
  for (int i = 0; i < 41; ++i) rule += "─";
  const tools::DiagnosisOutput& d = output.diagnosis;
  out << rule << "\n"
      << "  Crash class : " << visible_controls(d.crash_class) << "\n"
      << "  Confidence  : " << fmt::format("{:.0f}", d.confidence * 100) << "%\n";
  if (output.build_id_used != "unknown") out << "  Build ID    : " << visible_controls(output.build_id_used) << "\n";
  out << "\n  Root cause:\n";
  print_lines_indented(d.root_cause, out);
  if (!d.candidates.empty()) {
    out << "\n  Alternative diagnoses:\n";
    for (const tools::Candidate& c : d.candidates)
      out << "    [" << visible_controls(c.crash_class) << "] " << visible_controls(c.explanation) << "\n";
  }
  out << rule << "\n";
}

CommandOutcome run_repair(const RepairArgs& args) {
  ConfigSnapshot snapshot = take_config_snapshot();
  if (snapshot.load_error) return *snapshot.load_error;
  const std::string server = args.server.value_or(snapshot.config.diagnosis.server_url);
  auto tokens = signed_in_tokens(snapshot, server);
  if (!tokens) return std::move(tokens).error();

  auto text = serial_text(args, snapshot);
  if (!text) return std::move(text).error();
  if (!is_crash_text(*text)) return Error(ErrorKind::invalid_input, kNoSerialOutput);
  tools::RepairRequest request{std::move(*text), args.build_id, args.board};
  auto output = tools::request_repair(server, tokens->access_token, request);
  if (!output && output.error().kind() == ErrorKind::unauthenticated)
    output = retry_with_renewed_token(server, *tokens, request);
  if (!output) return with_controls_shown(std::move(output).error());
  print_repair_report(*output, std::cout);
  return CommandOutcome::success();
}

}  // namespace zav
