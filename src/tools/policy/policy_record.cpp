// Reading tool results into bench states and observations.
#include "tools/policy/policy_record.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "base/unicode_trim.h"
#include "tools/crash/crash_classify.h"
#include "tools/crash/crash_signature.h"
#include "tools/policy/policy_result_fields.h"

namespace zav::tools {

using nlohmann::json;

namespace {

// "error" absent, null, false or "" means no error.
bool no_error(const json& object) {
  auto e = object.find("error");
  if (e == object.end() || e->is_null()) return true;
  if (e->is_boolean()) return !e->get<bool>();
  // Any other "error" value counts as an error, so "error": 0 or a non-empty string gives false.
  return e->is_string() && e->get_ref<const std::string&>().empty();
}

CallOutcome read_json_outcome(const std::string& tool, const json& object) {
  CallOutcome outcome;
  auto ok = object.find("ok");
  // A present "ok" decides alone and must be the boolean true: {"ok":1} fails even with no
  // "error", while {"error":""} with no "ok" succeeds.
  outcome.success = ok != object.end() ? ok->is_boolean() && ok->get<bool>() : no_error(object);
  // A crash class is taken only from a diagnose call that succeeded, so a failed diagnose leaves
  // the fault as it was.
  if (tool == "diagnose" && outcome.success) {
    auto crash = object.find("crash_class");
    if (crash != object.end() && crash->is_string()) outcome.crash_class = crash->get<std::string>();
  }
  if (tool == "list_devices") {
    // Set before the lookup, so a list with no devices, or whose first entry has no string board,
    // reports the empty string, which state_after turns into "none".
    outcome.device_override = "";
    auto devices = object.find("devices");
    if (devices != object.end() && devices->is_array() && !devices->empty() && devices->front().is_object()) {
      auto board = devices->front().find("board");
      if (board != devices->front().end() && board->is_string()) outcome.device_override = board->get<std::string>();
    }
  }
  // This checks "error" whatever "ok" says, so {"ok":true,"error":"x","board":"b"} succeeds but
  // changes no device, and an empty board never clears one.
  if (tool == "get_device_info" && no_error(object)) {
    auto board = object.find("board");
    if (board != object.end() && board->is_string() && !board->get_ref<const std::string&>().empty())
      outcome.device_override = board->get<std::string>();
  }
  return outcome;
}

// Returns the line at `start` without its newline or a trailing carriage return, and moves `start`
// past it. After the last line, `start` is size()+1, for example "a\nb" gives "a" with start 2,
// then "b" with start 4, which lets a caller tell that no line is left.
std::string_view line_at(std::string_view text, size_t& start) {
  size_t end = text.find('\n', start);
  std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  start = end == std::string_view::npos ? text.size() + 1 : end + 1;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The first line, or the second after one "warning:" line, begins with "ERROR".
bool plain_text_is_error(std::string_view text) {
  size_t next = 0;
  std::string_view line = line_at(text, next);
  if (line.size() >= 8 && line.starts_with("warning:")) {
    // A single "warning:" line with no newline has no second line, so the text is not an error.
    if (next > text.size()) return false;
    line = line_at(text, next);
  }
  // Only these one or two lines count, and the match is case-sensitive: "ERROR" further down, or
  // "error:", leaves the call a success.
  return line.starts_with("ERROR");
}

CallOutcome read_plain_outcome(const std::string& tool, const std::string& text) {
  CallOutcome outcome;
  outcome.success = !plain_text_is_error(text);
  // Blank output sets neither field, so the fault stays. A read with no recognised panic sets
  // serial_no_crash, which state_after uses to clear a crash fault.
  if (tool == "serial_read" && outcome.success && !is_blank(text)) {
    CrashSignature signature = extract_crash_signature(text);
    if (signature.panic_type == PANIC_UNKNOWN)
      outcome.serial_no_crash = true;
    else
      outcome.crash_class = classify_crash(signature).crash_class;
  }
  return outcome;
}

// Tools whose successful calls worth_storing keeps even when the state did not change.
constexpr std::array<const char*, 5> kAlwaysStored{"flash", "compile", "ota_deploy", "reset_device", "serial_write"};

}  // namespace

CallOutcome read_call_outcome(const std::string& tool, const std::string& text) {
  // Most tool texts are plain lines: only one that opens like an object is parsed.
  size_t first = text.find_first_not_of(" \t\n\r", text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0);
  // Leading whitespace and one UTF-8 byte-order mark are skipped first. Text that fails to read as
  // a JSON object, such as "{oops", falls back to the plain-text rules.
  if (first != std::string::npos && text[first] == '{') {
    // A board's output comes through here: nested past the limit for outside
    // JSON, it is text that only begins like JSON.
    if (auto fields = read_result_fields(text)) return read_json_outcome(tool, *fields);
  }
  return read_plain_outcome(tool, text);
}

NodeDims state_after(const NodeDims& before, const std::string& tool, const CallOutcome& outcome) {
  NodeDims after = before;
  // The device changes before the fault, and an empty override becomes "none", the same token
  // initial_bench_state uses.
  if (outcome.device_override) after.device = outcome.device_override->empty() ? "none" : *outcome.device_override;
  // A crash class wins over every tool rule. Compile success clears only "compile:fail", so a
  // "crash:x" fault survives it, and flash success clears any fault. A serial read clears only
  // "crash:" faults, and other tools keep the fault as it was.
  if (outcome.crash_class)
    after.fault = "crash:" + *outcome.crash_class;
  else if (tool == "flash")
    after.fault = outcome.success ? kHealthyFault : "flash:fail";
  else if (tool == "compile")
    after.fault = !outcome.success ? "compile:fail" : before.fault == "compile:fail" ? kHealthyFault : before.fault;
  else if (tool == "serial_read" && outcome.serial_no_crash && before.fault.starts_with("crash:"))
    after.fault = kHealthyFault;
  return after;
}

Observation observe_call(const NodeDims& before, const std::string& tool, const std::string& text,
                         uint64_t elapsed_ms) {
  CallOutcome outcome = read_call_outcome(tool, text);
  return Observation{before, state_after(before, tool, outcome), tool, outcome.success, elapsed_ms};
}

bool worth_storing(const Observation& o) {
  // Every failure and every state change is kept, while an unchanged success is kept only for the
  // kAlwaysStored tools.
  if (o.before != o.after || !o.success) return true;
  return std::find(kAlwaysStored.begin(), kAlwaysStored.end(), o.tool) != kAlwaysStored.end();
}

bool repair_advised(const NodeDims& state, const PolicyPlan& plan, uint64_t min_support) {
  // A healthy state never gets advice, whatever the plan holds.
  if (state.fault == kHealthyFault) return false;
  // With support 3 and min_support 5 this is false. With min_support 0, any found plan with steps
  // passes.
  return plan.outcome == PlanOutcome::Found && !plan.steps.empty() && plan.support >= min_support;
}

NodeDims initial_bench_state(const ConfigSnapshot& snapshot) {
  const auto& board = snapshot.config.default_device.board;
  return NodeDims{board ? *board : "none", kHealthyFault};
}

}  // namespace zav::tools
