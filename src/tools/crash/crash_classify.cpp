// The classification rules, first applicable rule wins.
#include "tools/crash/crash_classify.h"

#include <fmt/format.h>

#include <charconv>
#include <unordered_map>

namespace zav::tools {
namespace {

// The near-NULL window is 0 to 0xFF inclusive, so a fault at "0x00000010" (16) counts as a null
// access. The heap range is inclusive at both ends: 0x3FFB0000 and 0x3FFF0000 both fall inside it.
constexpr int64_t kNearNullLimit = 0xFF;
constexpr int64_t kHeapLow = 0x3FFB0000;
constexpr int64_t kHeapHigh = 0x3FFF0000;

// A missing fault_addr and one that does not read as hex both give none, which makes near_null and
// in_heap_range false.
std::optional<int64_t> address_value(const CrashSignature& sig) {
  return sig.fault_addr ? parse_fault_address(*sig.fault_addr) : std::nullopt;
}
bool near_null(const CrashSignature& sig) {
  auto value = address_value(sig);
  return value && *value <= kNearNullLimit;
}
bool in_heap_range(const CrashSignature& sig) {
  auto value = address_value(sig);
  return value && *value >= kHeapLow && *value <= kHeapHigh;
}

// "None" goes into the rationale text wherever no fault address was captured.
std::string addr_text(const CrashSignature& sig) { return sig.fault_addr.value_or("None"); }

CrashClassification stack_overflow_result(const CrashSignature& sig) {
  CrashClassification c{"stack_overflow", 0.93,
                        "Backtrace repeats the same PC 3+ times \u2014 unwinder stuck on a corrupt stack frame.", {}};
  // The heap candidate is added only when the fault address lies in the heap range; with no
  // address the result has no candidates.
  if (in_heap_range(sig)) c.candidates.push_back({"heap_corruption", "A corrupted heap link can also loop the unwinder."});
  return c;
}

// The cause arrives as text so that classify_crash, which has no EXCCAUSE, can pass "None". This
// result always carries the same single null_deref candidate.
CrashClassification unknown_result(const CrashSignature& sig, const std::string& cause) {
  return {"unknown", 0.30,
          fmt::format("No hard signal matched (panic_type='{}', EXCCAUSE={}, fault_addr={}).", sig.panic_type, cause,
                      addr_text(sig)),
          {{"null_deref", "A null-pointer access cannot be ruled out without a clear EXCCAUSE."}}};
}

// The order of the checks decides the verdict. Causes 6, 9 and 20 win before the backtrace is
// looked at, and so do loads or stores near NULL. Take cause 28 at address 0x3FFB2000 with one PC
// repeated three times: the result is stack_overflow at 0.93 with a heap candidate, not
// heap_corruption.
CrashClassification classify_exception(const CrashSignature& sig, int64_t cause) {
  const std::string addr = addr_text(sig);
  switch (cause) {
    case 6:
      return {"divide_by_zero", 0.97, "IntegerDivideByZero (EXCCAUSE=6): integer division/modulo by zero.", {}};
    case 9:
      return {"unaligned_access", 0.95,
              fmt::format("LoadStoreAlignment (EXCCAUSE=9) at {}: access broke required alignment.", addr), {}};
    case 20:
      return {"bad_instruction_fetch", 0.90,
              fmt::format("InstrFetchProhibited (EXCCAUSE=20) at PC {}: executing non-executable memory \u2014 a "
                          "clobbered return address or function pointer.",
                          sig.fault_pc.value_or("None")),
              {{"stack_overflow", "A smashed stack overwrites return addresses, landing fetches in data."}}};
  }
  if (cause == 28 && near_null(sig))
    return {"null_deref", 0.96, fmt::format("LoadProhibited (EXCCAUSE=28) reading near-NULL address {}.", addr), {}};
  if (cause == 29 && near_null(sig))
    return {"null_deref", 0.96, fmt::format("StoreProhibited (EXCCAUSE=29) writing near-NULL address {}.", addr), {}};
  // A store fault never becomes a stack overflow, whatever the backtrace.
  if (cause == 29)
    return {"null_deref", 0.75,
            fmt::format("StoreProhibited (EXCCAUSE=29) at {}; not near NULL \u2014 could be a misaligned or "
                        "corrupted pointer write.",
                        addr),
            {{"heap_corruption", "A store fault away from NULL can also be a corrupted heap pointer."}}};
  if (backtrace_has_repeated_pc(sig.backtrace, 3)) return stack_overflow_result(sig);
  if (cause == 28 && in_heap_range(sig))
    return {"heap_corruption", 0.72, fmt::format("LoadProhibited (EXCCAUSE=28) at heap-interior address {}.", addr),
            {{"null_deref", "A heap-range address can also be NULL plus a large struct offset."}}};
  if (cause == 28)
    return {"null_deref", 0.60,
            fmt::format("LoadProhibited (EXCCAUSE=28) at {}; address in neither the NULL window nor the heap range.",
                        addr),
            {{"heap_corruption", "An unclassifiable load fault may be a dangling or corrupted pointer."}}};
  // A third repeat already returned at the earlier check, so this branch catches a PC that occurs
  // exactly twice.
  if (cause == 0 && backtrace_has_repeated_pc(sig.backtrace, 2))
    return {"stack_overflow", 0.85,
            "IllegalInstruction with repeated backtrace PCs \u2014 SP likely corrupted, CPU executing stack data.", {}};
  if (cause == 0)
    return {"illegal_instruction", 0.80,
            "IllegalInstruction (EXCCAUSE=0): invalid opcode \u2014 likely a corrupted code pointer or a jump into "
            "data.",
            {{"bad_instruction_fetch", "A corrupted call target can also fault as a prohibited fetch."}}};
  // Any other cause, such as 3, ends here with "EXCCAUSE=3" in the rationale.
  return unknown_result(sig, std::to_string(cause));
}

}  // namespace

// An optional "0x" or "0X" is stripped and "0x" put back, so parse_exccause always reads the text
// as hex: "3ffb0010" and "0x3ffb0010" give the same value. A bare "0x" leaves no digits and gives
// none.
std::optional<int64_t> parse_fault_address(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  return parse_exccause("0x" + std::string(text));
}

bool backtrace_has_repeated_pc(const std::vector<std::string>& backtrace, size_t times) {
  // The keys view the backtrace's own strings, which outlive the map.
  std::unordered_map<std::string_view, size_t> seen;
  for (const std::string& pc : backtrace)
    if (++seen[pc] >= times) return true;
  return false;
}

// The panic-type checks run first, so a brownout, watchdog or abort is never judged by EXCCAUSE.
// Without a cause, only a PC repeated three times can avoid the unknown verdict.
CrashClassification classify_crash(const CrashSignature& sig) {
  if (sig.panic_type == PANIC_BROWNOUT)
    return {"brownout", 0.96, "Brownout detector fired \u2014 supply voltage dropped below threshold.", {}};
  if (sig.panic_type == PANIC_IDF_WATCHDOG)
    return {"watchdog", 0.97, "IDF watchdog format detected (no register dump) \u2014 a task starved the CPU.", {}};
  if (sig.panic_type == PANIC_ABORT)
    return {"assert_failed", 0.95,
            "Deliberate trap via abort()/assert(): " + sig.abort_reason.value_or("abort() was called"), {}};
  if (!sig.exception_cause) {
    if (backtrace_has_repeated_pc(sig.backtrace, 3)) return stack_overflow_result(sig);
    return unknown_result(sig, "None");
  }
  return classify_exception(sig, *sig.exception_cause);
}

}  // namespace zav::tools
