// `zav repair`: signs in first when no token is stored, captures the board's
// serial output unless it is given, asks the platform for a diagnosis and
// prints the framed report. A token the platform refuses (HTTP 401) is renewed
// once and the request repeated once.
#include "commands/repair.h"

#include <fmt/format.h>

#include <iostream>

#include "base/unicode_trim.h"
#include "commands/auth.h"
#include "config/config.h"
#include "tools/repair_request.h"
#include "tools/serial.h"
#include "tools/token_refresh.h"

namespace zav {
namespace {

constexpr uint32_t kDefaultCaptureMs = 5000;
constexpr const char* kNoSerialOutput =
    "no serial output captured — connect a device or use --serial to pass output directly";
constexpr const char* kSessionExpired = "session expired — run `zav auth login`";
constexpr const char* kRefreshFailed = "session expired — run `zav auth login` to re-authenticate";

// The stored sign-in, after a browser sign-in when there is none.
Result<Config> signed_in_config(Config loaded, const std::string& server) {
  if (loaded.diagnosis.access_token) return loaded;
  std::cerr << "Authentication required. Starting login…" << std::endl;
  CommandOutcome login = run_auth_login(AuthLoginArgs{std::nullopt, std::nullopt, server});
  if (login.error()) return *login.error();
  auto config = load_config();
  if (!config) return std::move(config).error();
  if (!config->diagnosis.access_token)
    return Error(ErrorKind::invalid_input, "not authenticated — run `zav auth login`");
  return config;
}

// A failed capture comes back as "ERROR: …" text, which is refused below.
std::string serial_text(const RepairArgs& args) {
  if (args.serial) return *args.serial;
  uint32_t ms = args.capture_ms.value_or(kDefaultCaptureMs);
  std::cerr << "Capturing serial for " << ms << " ms…" << std::endl;
  auto captured = tools::capture_serial(ms, args.port, args.baud);
  return captured ? std::move(captured).value() : "ERROR: " + captured.error().text();
}

// The refused request once more with a renewed token.
Result<tools::RepairOutput> retry_with_renewed_token(const std::string& server, const std::string& rejected,
                                                      const std::optional<std::string>& refresh_token,
                                                      const tools::RepairRequest& request) {
  if (!refresh_token) {
    if (Status cleared = clear_platform_tokens(); !cleared) return std::move(cleared).error();
    return Error(ErrorKind::invalid_input, kSessionExpired);
  }
  auto renewed = tools::renew_access_token(server, rejected,
                                           [] { std::cerr << "Session expired, refreshing…" << std::endl; });
  if (!renewed) return std::move(renewed).error().with_context(kRefreshFailed);
  if (!renewed->stored) return std::move(renewed->stored).error();
  auto second = tools::request_repair(server, renewed->access_token, request);
  if (!second) return std::move(second).error().error;
  return std::move(second).value();
}

void print_lines_indented(const std::string& text, std::ostream& out) {
  if (text.empty()) return;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r' && end != std::string::npos) line.pop_back();
    out << "    " << line << "\n";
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
      << "  Crash class : " << d.crash_class << "\n"
      << "  Confidence  : " << fmt::format("{:.0f}", d.confidence * 100) << "%\n";
  if (output.build_id_used != "unknown") out << "  Build ID    : " << output.build_id_used << "\n";
  out << "\n  Root cause:\n";
  print_lines_indented(d.root_cause, out);
  if (!d.candidates.empty()) {
    out << "\n  Alternative diagnoses:\n";
    for (const tools::Candidate& c : d.candidates) out << "    [" << c.crash_class << "] " << c.explanation << "\n";
  }
  out << rule << "\n";
}

CommandOutcome run_repair(const RepairArgs& args) {
  auto loaded = load_config();
  if (!loaded) return std::move(loaded).error();
  const std::string server = args.server.value_or(loaded->diagnosis.server_url);
  auto config = signed_in_config(std::move(*loaded), server);
  if (!config) return std::move(config).error();

  std::string text = serial_text(args);
  if (is_blank(text) || text.starts_with("ERROR:")) return Error(ErrorKind::invalid_input, kNoSerialOutput);
  tools::RepairRequest request{std::move(text), args.build_id, args.board};
  const std::string& token = *config->diagnosis.access_token;
  auto first = tools::request_repair(server, token, request);
  if (first) {
    print_repair_report(*first, std::cout);
    return CommandOutcome::success();
  }
  if (!first.error().unauthorized) return std::move(first).error().error;
  auto output = retry_with_renewed_token(server, token, config->diagnosis.refresh_token, request);
  if (!output) return std::move(output).error();
  print_repair_report(*output, std::cout);
  return CommandOutcome::success();
}

}  // namespace zav
