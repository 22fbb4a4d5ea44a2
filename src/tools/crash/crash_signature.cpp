// Reading a CrashSignature out of serial text: the first kind of report found
// decides what else is looked for.
#include "tools/crash/crash_signature.h"

#include <charconv>
#include <unordered_map>

#include "base/unicode_trim.h"
#include "base/utf8.h"
#include "tools/crash/crash_patterns.h"

namespace zav::tools {
namespace {

std::optional<std::string> group_text(const std::optional<PatternMatch>& m, size_t group) {
  if (!m || !m->took_part(group)) return std::nullopt;
  return std::string(m->group[group]);
}

std::optional<std::string> first_group(const CrashPattern& pattern, std::string_view text) {
  return group_text(pattern.first_match(text), 1);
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

std::optional<int64_t> decimal_group(const CrashPattern& pattern, std::string_view text) {
  auto digits = first_group(pattern, text);
  return digits ? read_integer(*digits, 10) : std::nullopt;
}

std::vector<std::string> extract_backtrace(std::string_view text) {
  const CrashPatterns& p = crash_patterns();
  std::vector<std::string> pcs;
  auto m = p.backtrace.first_match(text);
  if (!m) return pcs;
  std::string_view run = m->group[1];
  for (std::string_view item = take_unicode_word(run); !item.empty(); item = take_unicode_word(run))
    if (auto pc = first_group(p.hex_literal, item)) pcs.push_back(std::move(*pc));
  return pcs;
}

std::optional<std::string> extract_watchdog_task(std::string_view text) {
  return first_group(crash_patterns().task_name, text);
}

// Every register printed, in order of first appearance, each with the last value printed.
std::vector<std::pair<std::string, std::string>> extract_registers(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> registers;
  // Names hold Unicode digits, so there can be many of them: found by name, not by a walk of the list.
  std::unordered_map<std::string_view, size_t> position;
  crash_patterns().register_value.for_each_match(text, [&](const PatternMatch& m) {
    auto [at, added] = position.try_emplace(m.group[1], registers.size());
    if (added)
      registers.emplace_back(std::string(m.group[1]), std::string(m.group[2]));
    else
      registers[at->second].second = std::string(m.group[2]);
  });
  return registers;
}

void fill_abort(CrashSignature& sig, std::string_view text) {
  const CrashPatterns& p = crash_patterns();
  sig.backtrace = extract_backtrace(text);
  if (auto message = first_group(p.assert_message, text))
    sig.abort_reason = "assert failed: " + std::string(trim_unicode_whitespace(*message));
  auto m = p.abort_at_pc.first_match(text);
  if (!m) return;
  sig.fault_pc = std::string(m->group[1]);
  if (!sig.abort_reason) sig.abort_reason = std::string(trim_unicode_whitespace(m->group[0]));
  if (m->took_part(2)) sig.cpu = read_integer(m->group[2], 10);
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

CrashSignature extract_from_utf8(std::string_view text) {
  const CrashPatterns& p = crash_patterns();
  CrashSignature sig;
  if (p.brownout.is_found(text)) {
    sig.panic_type = PANIC_BROWNOUT;
  } else if (p.watchdog.is_found(text)) {
    sig.panic_type = PANIC_IDF_WATCHDOG;
    sig.task_name = extract_watchdog_task(text);
  } else if (p.abort_or_assert.is_found(text)) {
    sig.panic_type = PANIC_ABORT;
    fill_abort(sig, text);
  } else if (p.guru_panic.is_found(text)) {
    sig.panic_type = PANIC_GURU_MEDITATION;
    fill_guru_meditation(sig, text);
  }
  return sig;
}

}  // namespace

std::optional<int64_t> parse_exccause(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return read_integer(text.substr(2), 16);
  return read_integer(text, 10);
}

CrashSignature extract_crash_signature(std::string_view text) {
  // Serial text holds line noise; the patterns read it as a capture gives it,
  // each bad sequence one U+FFFD, which only "." and a negated class match.
  if (is_valid_utf8(text)) return extract_from_utf8(text);
  return extract_from_utf8(to_utf8_lossy(text));
}

}  // namespace zav::tools
