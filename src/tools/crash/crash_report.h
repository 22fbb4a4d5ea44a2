#pragma once
// The local crash report: the signature and verdict for a serial text joined
// with the class table's texts, or the answer that no crash was found; and
// the report as the JSON object that callers are given.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tools/crash/crash_classes.h"
#include "tools/crash/crash_classify.h"
#include "tools/crash/crash_signature.h"

namespace zav::tools {

inline constexpr const char* DIAGNOSE_ENGINE = "zav-local-diagnose/0.1.0";
inline constexpr const char* NO_PANIC_SIGNATURE = "no ESP32 panic signature found in input";
inline constexpr const char* UNSYMBOLIZED_NOTE =
    "addresses are unsymbolized; `repair` (platform login) resolves them to function/file/line using the uploaded "
    "build ELF";
inline constexpr size_t EXCERPT_LINES = 60;

struct CrashDiagnosis {
  CrashSignature signature;
  CrashClassification classification;
  const CrashClass* crash_class;  // the table row of classification.crash_class
};

struct CrashReport {
  std::optional<CrashDiagnosis> diagnosis;  // none: no panic signature in the text
  std::string raw_excerpt;

  bool ok() const { return diagnosis.has_value(); }
};

// Never fails.
CrashReport diagnose_crash_log(std::string_view text);

// The report object, keys in ascending byte order.
nlohmann::json crash_report_json(const CrashReport& report);
nlohmann::json candidates_to_json(const std::vector<CrashCandidate>& candidates);

// The first `EXCERPT_LINES` lines, a carriage return before a line feed dropped,
// joined with line feeds.
std::string excerpt_first_lines(std::string_view text, size_t lines = EXCERPT_LINES);

}  // namespace zav::tools
