// Assembling the crash report and writing it as a JSON object.
#include "tools/crash/crash_report.h"

#include <nlohmann/json.hpp>

namespace zav::tools {
namespace {

using nlohmann::json;

// A missing value is written as JSON null, so the key is present in every successful report.
json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }
json number_or_null(const std::optional<int64_t>& number) { return number ? json(*number) : json(nullptr); }

// nlohmann::json sorts object keys by default, so the registers lose their order of first
// appearance.
json registers_json(const CrashSignature& sig) {
  json registers = json::object();
  for (const auto& [name, value] : sig.registers) registers[name] = value;
  return registers;
}

json diagnosis_json(const CrashDiagnosis& d, const std::string& excerpt) {
  const CrashSignature& sig = d.signature;
  const CrashClass& row = *d.crash_class;
  // `row` is never null here: diagnose_crash_log takes it from crash_class_by_id, which always
  // returns a row.
  return json{{"abort_reason", text_or_null(sig.abort_reason)},
              {"backtrace", sig.backtrace},
              {"candidates", candidates_to_json(d.classification.candidates)},
              {"confidence", d.classification.confidence},
              {"cpu", number_or_null(sig.cpu)},
              {"crash_class", d.classification.crash_class},
              {"description", row.description},
              {"engine", DIAGNOSE_ENGINE},
              {"exception_cause", number_or_null(sig.exception_cause)},
              {"family", row.family},
              {"fault_addr", text_or_null(sig.fault_addr)},
              {"fault_pc", text_or_null(sig.fault_pc)},
              {"is_symptom", row.is_symptom},
              {"note", UNSYMBOLIZED_NOTE},
              {"ok", true},
              {"panic_type", sig.panic_type},
              {"rationale", d.classification.rationale},
              {"raw_excerpt", excerpt},
              {"registers", registers_json(sig)},
              {"remediation_hint", row.remediation_hint},
              {"task_name", text_or_null(sig.task_name)},
              {"title", row.title}};
}

}  // namespace

// Tracing "a\r\nb\r\n" gives "a\nb". At a trailing line feed `at` reaches the text's size, so no
// empty last line is added. A lone "\r" at the very end, with no line feed after it, is kept, and
// lines = 0 gives "".
std::string excerpt_first_lines(std::string_view text, size_t lines) {
  std::string excerpt;
  size_t at = 0;
  for (size_t taken = 0; taken < lines && at < text.size(); ++taken) {
    size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (taken > 0) excerpt += '\n';
    excerpt += line;
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return excerpt;
}

CrashReport diagnose_crash_log(std::string_view text) {
  CrashReport report;
  // The excerpt is taken before the search, so a report that found no crash still carries it.
  report.raw_excerpt = excerpt_first_lines(text);
  CrashSignature sig = extract_crash_signature(text);
  if (sig.panic_type == PANIC_UNKNOWN) return report;
  CrashClassification verdict = classify_crash(sig);
  // The row lives in a static table, so the pointer stays valid after the signature and verdict
  // are moved into the diagnosis.
  const CrashClass* row = &crash_class_by_id(verdict.crash_class);
  report.diagnosis = CrashDiagnosis{std::move(sig), std::move(verdict), row};
  return report;
}

json candidates_to_json(const std::vector<CrashCandidate>& candidates) {
  json list = json::array();
  for (const CrashCandidate& c : candidates) list.push_back({{"crash_class", c.crash_class}, {"explanation", c.explanation}});
  return list;
}

json crash_report_json(const CrashReport& report) {
  if (report.diagnosis) return diagnosis_json(*report.diagnosis, report.raw_excerpt);
  // The failure object has four keys, also in ascending order, with "ok" false and no diagnosis
  // fields.
  return json{{"engine", DIAGNOSE_ENGINE}, {"error", NO_PANIC_SIGNATURE}, {"ok", false}, {"raw_excerpt", report.raw_excerpt}};
}

}  // namespace zav::tools
