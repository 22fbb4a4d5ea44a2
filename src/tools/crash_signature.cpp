// Reading a CrashSignature out of serial text: the first kind of report found
// decides what else is looked for.
#include "tools/crash_signature.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/unicode_trim.h"
#include "tools/crash_patterns.h"

namespace zav::tools {
namespace {

using re2::RE2;
using re2::StringPiece;

// Enough room for the whole match and the most groups any crash pattern has.
using Groups = std::array<StringPiece, 3>;

StringPiece piece(std::string_view text) { return StringPiece(text.data(), text.size()); }
std::string_view view(StringPiece p) { return std::string_view(p.data(), p.size()); }
// A group that took no part in the match has no data at all.
bool took_part(StringPiece p) { return p.data() != nullptr; }

bool is_found(const RE2& pattern, std::string_view text) {
  return pattern.Match(piece(text), 0, text.size(), RE2::UNANCHORED, nullptr, 0);
}

// The leftmost match: the whole match in [0], then the pattern's groups.
bool first_match(const RE2& pattern, std::string_view text, Groups& groups) {
  int count = std::min<int>(1 + pattern.NumberOfCapturingGroups(), groups.size());
  return pattern.Match(piece(text), 0, text.size(), RE2::UNANCHORED, groups.data(), count);
}

std::optional<std::string> first_group(const RE2& pattern, std::string_view text) {
  Groups g;
  if (!first_match(pattern, text, g) || !took_part(g[1])) return std::nullopt;
  return std::string(view(g[1]));
}

// An optional "+" or "-", then digits of `base` and nothing else.
std::optional<int64_t> read_integer(std::string_view text, int base) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<int64_t> decimal_group(const RE2& pattern, std::string_view text) {
  auto digits = first_group(pattern, text);
  return digits ? read_integer(*digits, 10) : std::nullopt;
}

std::vector<std::string> extract_backtrace(std::string_view text) {
  const CrashPatterns& p = crash_patterns();
  std::vector<std::string> pcs;
  Groups g;
  if (!first_match(p.backtrace, text, g)) return pcs;
  // The run holds only hex items and ASCII blanks: the blanks are the only
  // white space the pattern lets into it.
  std::string_view run = view(g[1]);
  size_t at = 0;
  while (at < run.size()) {
    size_t start = run.find_first_not_of(" \t\n\v\f\r", at);
    if (start == std::string_view::npos) break;
    size_t end = std::min(run.find_first_of(" \t\n\v\f\r", start), run.size());
    if (auto pc = first_group(p.hex_literal, run.substr(start, end - start))) pcs.push_back(std::move(*pc));
    at = end;
  }
  return pcs;
}

std::optional<std::string> extract_watchdog_task(std::string_view text) {
  Groups g;
  if (!first_match(crash_patterns().task_name, text, g)) return std::nullopt;
  if (took_part(g[1])) return std::string(view(g[1]));
  if (took_part(g[2])) return std::string(view(g[2]));
  return std::nullopt;
}

// Every register printed, in order of first appearance, each with the last value printed.
std::vector<std::pair<std::string, std::string>> extract_registers(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> registers;
  StringPiece rest = piece(text);
  StringPiece name, value;
  while (RE2::FindAndConsume(&rest, crash_patterns().register_value, &name, &value)) {
    auto same = std::find_if(registers.begin(), registers.end(), [&](const auto& r) { return r.first == view(name); });
    if (same != registers.end())
      same->second = std::string(view(value));
    else
      registers.emplace_back(std::string(view(name)), std::string(view(value)));
  }
  return registers;
}

void fill_abort(CrashSignature& sig, std::string_view text) {
  const CrashPatterns& p = crash_patterns();
  sig.backtrace = extract_backtrace(text);
  if (auto message = first_group(p.assert_message, text))
    sig.abort_reason = "assert failed: " + std::string(trim_unicode_whitespace(*message));
  Groups g;
  if (!first_match(p.abort_at_pc, text, g)) return;
  sig.fault_pc = std::string(view(g[1]));
  if (!sig.abort_reason) sig.abort_reason = std::string(trim_unicode_whitespace(view(g[0])));
  if (took_part(g[2])) sig.cpu = read_integer(view(g[2]), 10);
}

void fill_guru_meditation(CrashSignature& sig, std::string_view text) {
  const CrashPatterns& p = crash_patterns();
  sig.backtrace = extract_backtrace(text);
  sig.cpu = decimal_group(p.core_panic, text);
  if (auto cause = first_group(p.exccause, text)) sig.exception_cause = parse_exccause(*cause);
  sig.fault_addr = first_group(p.excvaddr, text);
  sig.fault_pc = first_group(p.pc, text);
  sig.registers = extract_registers(text);
  sig.task_name = extract_watchdog_task(text);
}

}  // namespace

std::optional<int64_t> parse_exccause(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return read_integer(text.substr(2), 16);
  return read_integer(text, 10);
}

CrashSignature extract_crash_signature(std::string_view text) {
  const CrashPatterns& p = crash_patterns();
  CrashSignature sig;
  if (is_found(p.brownout, text)) {
    sig.panic_type = PANIC_BROWNOUT;
  } else if (is_found(p.watchdog, text)) {
    sig.panic_type = PANIC_IDF_WATCHDOG;
    sig.task_name = extract_watchdog_task(text);
  } else if (is_found(p.abort_or_assert, text)) {
    sig.panic_type = PANIC_ABORT;
    fill_abort(sig, text);
  } else if (is_found(p.guru_panic, text)) {
    sig.panic_type = PANIC_GURU_MEDITATION;
    fill_guru_meditation(sig, text);
  }
  return sig;
}

}  // namespace zav::tools
