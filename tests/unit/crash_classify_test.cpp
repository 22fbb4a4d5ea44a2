// The classification rules on hand-made signatures: which rule decides where
// two could apply, and the exact rationale texts.
#include <gtest/gtest.h>

#include "tools/crash/crash_classes.h"
#include "tools/crash/crash_classify.h"

namespace zav::tools {
namespace {

// Builds a Guru Meditation signature from the given EXCCAUSE, fault address and backtrace, leaving
// every other field at its default.
CrashSignature guru(std::optional<int64_t> cause, std::optional<std::string> addr,
                    std::vector<std::string> backtrace = {}) {
  CrashSignature s;
  s.panic_type = PANIC_GURU_MEDITATION;
  s.exception_cause = cause;
  s.fault_addr = std::move(addr);
  s.backtrace = std::move(backtrace);
  return s;
}

// repeated(n) places 0x400d0200 exactly n times between two distinct PCs, so the largest repeat
// count is n, and repeated(1) has no repeated PC at all.
std::vector<std::string> repeated(int times) {
  std::vector<std::string> pcs{"0x400d0100"};
  for (int i = 0; i < times; ++i) pcs.push_back("0x400d0200");
  pcs.push_back("0x400d0300");
  return pcs;
}

struct RuleCase {
  const char* name;
  CrashSignature signature;
  const char* crash_class;
  // Compared with EXPECT_DOUBLE_EQ, so the confidence must match the listed value almost exactly.
  double confidence;
  const char* candidate;    // "" for none
  const char* rationale;    // "" when not checked here
};

// The rows pin the order of precedence. A near-NULL load beats a looping backtrace, and a loop
// beats a heap-range load. A store fault away from NULL ignores any loop. The near-NULL window
// includes 0xff but not 0x100. The heap range runs from 0x3ffb0000 to 0x3fff0000 inclusive. An
// address that does not parse counts as neither.
TEST(ClassifyCrash, TheFirstApplicableRuleDecides) {
  const std::vector<RuleCase> cases{
      {"near-NULL load, even with a looping backtrace", guru(28, "0x00000000", repeated(3)), "null_deref", 0.96, "",
       "LoadProhibited (EXCCAUSE=28) reading near-NULL address 0x00000000."},
      {"0xff is still near NULL", guru(28, "0x000000ff"), "null_deref", 0.96, "", ""},
      {"0x100 is not near NULL", guru(28, "0x00000100"), "null_deref", 0.60, "heap_corruption",
       "LoadProhibited (EXCCAUSE=28) at 0x00000100; address in neither the NULL window nor the heap range."},
      {"heap range low end", guru(28, "0x3ffb0000"), "heap_corruption", 0.72, "null_deref",
       "LoadProhibited (EXCCAUSE=28) at heap-interior address 0x3ffb0000."},
      {"heap range high end", guru(28, "0x3fff0000"), "heap_corruption", 0.72, "null_deref", ""},
      {"just above the heap range", guru(28, "0x3fff0001"), "null_deref", 0.60, "heap_corruption", ""},
      {"just below the heap range", guru(28, "0x3ffaffff"), "null_deref", 0.60, "heap_corruption", ""},
      {"heap-range load with a looping backtrace", guru(28, "0x3ffb1000", repeated(3)), "stack_overflow", 0.93,
       "heap_corruption", "Backtrace repeats the same PC 3+ times \u2014 unwinder stuck on a corrupt stack frame."},
      {"illegal instruction, one PC twice", guru(0, std::nullopt, repeated(2)), "stack_overflow", 0.85, "",
       "IllegalInstruction with repeated backtrace PCs \u2014 SP likely corrupted, CPU executing stack data."},
      {"illegal instruction, no repeats", guru(0, std::nullopt, repeated(1)), "illegal_instruction", 0.80,
       "bad_instruction_fetch", ""},
      {"illegal instruction, one PC three times", guru(0, "0x00000000", repeated(3)), "stack_overflow", 0.93, "", ""},
      {"store fault away from NULL never loops", guru(29, "0x20000000", repeated(5)), "null_deref", 0.75,
       "heap_corruption",
       "StoreProhibited (EXCCAUSE=29) at 0x20000000; not near NULL \u2014 could be a misaligned or corrupted pointer "
       "write."},
      {"store fault without an address", guru(29, std::nullopt), "null_deref", 0.75, "heap_corruption", ""},
      {"near-NULL store", guru(29, "0x0000000c"), "null_deref", 0.96, "",
       "StoreProhibited (EXCCAUSE=29) writing near-NULL address 0x0000000c."},
      {"divide by zero", guru(6, std::nullopt, repeated(4)), "divide_by_zero", 0.97, "",
       "IntegerDivideByZero (EXCCAUSE=6): integer division/modulo by zero."},
      {"alignment", guru(9, "0x3ffc2a31"), "unaligned_access", 0.95, "",
       "LoadStoreAlignment (EXCCAUSE=9) at 0x3ffc2a31: access broke required alignment."},
      {"fetch from data", guru(20, std::nullopt), "bad_instruction_fetch", 0.90, "stack_overflow",
       "InstrFetchProhibited (EXCCAUSE=20) at PC None: executing non-executable memory \u2014 a clobbered return "
       "address or function pointer."},
      {"an unlisted cause", guru(3, std::nullopt), "unknown", 0.30, "null_deref",
       "No hard signal matched (panic_type='guru_meditation', EXCCAUSE=3, fault_addr=None)."},
      {"a negative cause", guru(-4, "0x10"), "unknown", 0.30, "null_deref",
       "No hard signal matched (panic_type='guru_meditation', EXCCAUSE=-4, fault_addr=0x10)."},
      {"no cause, no loop", guru(std::nullopt, std::nullopt), "unknown", 0.30, "null_deref",
       "No hard signal matched (panic_type='guru_meditation', EXCCAUSE=None, fault_addr=None)."},
      {"no cause, a loop", guru(std::nullopt, std::nullopt, repeated(3)), "stack_overflow", 0.93, "", ""},
      {"an unreadable address is neither near NULL nor heap", guru(28, "0xzz"), "null_deref", 0.60,
       "heap_corruption", ""},
  };
  // SCOPED_TRACE attaches the case name to every failure in this iteration.
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    CrashClassification v = classify_crash(c.signature);
    EXPECT_STREQ(v.crash_class, c.crash_class);
    EXPECT_DOUBLE_EQ(v.confidence, c.confidence);
    // An empty rationale means the text is not checked for this row.
    if (*c.rationale) {
      EXPECT_EQ(v.rationale, c.rationale);
    }
    // A named candidate must be the only one; otherwise there must be none at all.
    if (*c.candidate) {
      ASSERT_EQ(v.candidates.size(), 1u);
      EXPECT_STREQ(v.candidates[0].crash_class, c.candidate);
    } else {
      EXPECT_TRUE(v.candidates.empty());
    }
    // The alternative offered never repeats the class already chosen.
    for (const CrashCandidate& other : v.candidates) EXPECT_STRNE(other.crash_class, v.crash_class);
  }
}

// Brownout, watchdog and abort are classified from the panic type alone, with no register values
// set.
TEST(ClassifyCrash, ReportKindsWithoutARegisterDump) {
  CrashSignature brownout;
  brownout.panic_type = PANIC_BROWNOUT;
  EXPECT_EQ(classify_crash(brownout).rationale, "Brownout detector fired \u2014 supply voltage dropped below threshold.");

  CrashSignature watchdog;
  watchdog.panic_type = PANIC_IDF_WATCHDOG;
  CrashClassification w = classify_crash(watchdog);
  EXPECT_STREQ(w.crash_class, "watchdog");
  EXPECT_DOUBLE_EQ(w.confidence, 0.97);

  CrashSignature abort;
  abort.panic_type = PANIC_ABORT;
  // With no abort_reason the rationale ends in a fixed "abort() was called"; a reason, when
  // present, replaces that tail in full.
  EXPECT_EQ(classify_crash(abort).rationale, "Deliberate trap via abort()/assert(): abort() was called");
  abort.abort_reason = "abort() was called at PC 0x40082a2e on core 1";
  EXPECT_EQ(classify_crash(abort).rationale,
            "Deliberate trap via abort()/assert(): abort() was called at PC 0x40082a2e on core 1");
}

// PCs are compared as text, so different letter case counts as two PCs. The second argument is a
// minimum: 0x1 appears twice, which meets 2 but not 3.
TEST(ClassifyCrash, RepeatedPcsAreCountedByExactText) {
  EXPECT_FALSE(backtrace_has_repeated_pc({}, 2));
  EXPECT_FALSE(backtrace_has_repeated_pc({"0x400D0001", "0x400d0001"}, 2));
  EXPECT_TRUE(backtrace_has_repeated_pc({"0x1", "0x2", "0x1"}, 2));
  EXPECT_FALSE(backtrace_has_repeated_pc({"0x1", "0x2", "0x1"}, 3));
}

// The lookup falls back to the "unknown" row for an id not in the table.
TEST(CrashClasses, TheTableHasElevenRowsAndOnlyTheWatchdogIsASymptom) {
  auto rows = crash_classes();
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_STREQ(rows.front().id, "null_deref");
  EXPECT_STREQ(rows.back().id, "unknown");
  for (const CrashClass& row : rows) EXPECT_EQ(row.is_symptom, std::string(row.id) == "watchdog") << row.id;
  EXPECT_STREQ(crash_class_by_id("stack_overflow").title, "Stack overflow");
  EXPECT_STREQ(crash_class_by_id("no_such_class").id, "unknown");
}

}  // namespace
}  // namespace zav::tools
