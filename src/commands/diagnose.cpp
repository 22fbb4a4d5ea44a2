/*
 * Gets the serial text for `zav diagnose`, runs the crash classifier over it, and prints either
 * the report as JSON or a short summary. Text given with --serial wins. Without it, a capture of
 * capture_ms is taken from the resolved port and baud, and with neither an invalid_input error is
 * returned. run_diagnose writes to standard output; run_diagnose_with takes any stream.
 */
#include "commands/diagnose.h"

#include <fmt/format.h>

#include <iostream>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/utf8.h"
#include "config/config_snapshot.h"
#include "mcp_server/adapters/serial_answers.h"
#include "tools/crash/crash_report.h"
#include "tools/boards/serial.h"

namespace zav {
namespace {

constexpr const char* kNoSerialOutput = "No serial output \u2014 pass --serial or --capture-ms";

Result<std::string> serial_text(const DiagnoseArgs& args) {
  if (args.serial) return *args.serial;
  if (!args.capture_ms) return Error(ErrorKind::invalid_input, kNoSerialOutput);
  ConfigSnapshot snapshot = take_config_snapshot();
  auto port = tools::resolve_serial_port(snapshot, args.port);
  // Port and capture failures pass through port_error, so they reach the user as serial-port
  // errors.
  if (!port) return mcp::port_error(port.error());
  // A failed capture read nothing: it is reported as the failure it is, not
  // classified as a log without a crash.
  auto captured = tools::capture_serial(snapshot, *args.capture_ms, *port, tools::resolve_serial_baud(snapshot, args.baud));
  if (!captured) return mcp::port_error(captured.error());
  return std::move(captured).value();
}

// Dereferences crash_class, so it is called only when the report holds a diagnosis. The backtrace
// lines appear only when frames exist, joined by single spaces.
void print_summary(const tools::CrashDiagnosis& d, std::ostream& out) {
  const tools::CrashClass& row = *d.crash_class;
  out << fmt::format("{} ({}) \u2014 confidence {:.2f}, family {}\n", row.title, d.classification.crash_class,
                     d.classification.confidence, row.family);
  out << "  " << to_utf8_lossy(d.classification.rationale) << "\n";
  if (row.is_symptom) out << "  note: this class is a SYMPTOM \u2014 the root cause is whatever blocked.\n";
  for (const tools::CrashCandidate& c : d.classification.candidates)
    out << "  also possible: " << c.crash_class << " \u2014 " << c.explanation << "\n";
  out << "  hint: " << row.remediation_hint << "\n";
  if (d.signature.backtrace.empty()) return;
  out << "  backtrace (unsymbolized): " << fmt::format("{}", fmt::join(d.signature.backtrace, " ")) << "\n";
  out << "  (symbolized frames: `zav repair` with a platform login)\n";
}

}  // namespace

CommandOutcome run_diagnose_with(const DiagnoseArgs& args, std::ostream& out) {
  auto text = serial_text(args);
  if (!text) return std::move(text).error();
  // Empty text, whether passed directly or captured, gets the same error as giving no source at
  // all, instead of a "No crash found" result.
  if (text->empty()) return Error(ErrorKind::invalid_input, kNoSerialOutput);
  tools::CrashReport report = tools::diagnose_crash_log(*text);
  if (args.json)
    out << dump_printable_json(tools::crash_report_json(report), 2) << "\n";
  else if (report.diagnosis)
    print_summary(*report.diagnosis, out);
  else
    out << "No crash found: " << tools::NO_PANIC_SIGNATURE << "\n";
  out.flush();
  return CommandOutcome::success();
}

CommandOutcome run_diagnose(const DiagnoseArgs& args) { return run_diagnose_with(args, std::cout); }

}  // namespace zav
