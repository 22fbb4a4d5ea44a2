// The crash-class table: static texts, looked up by id.
#include "tools/crash/crash_classes.h"

#include <array>

namespace zav::tools {
namespace {

// The ids here must be the strings classify_crash returns, since diagnose_crash_log looks each
// verdict up by id and an id missing from this table silently yields the "unknown" row. That row
// must stay last, because crash_class_by_id falls back to kClasses.back(). Adding a row means
// raising the 11: more initialisers than that do not compile. Only the "watchdog" row sets
// is_symptom to true. Every text is a string literal in a static array, so the pointers handed out
// stay valid for the whole run.
constexpr std::array<CrashClass, 11> kClasses{{
    {"null_deref", "Null-pointer dereference", "memory",
     "The firmware read or wrote through a NULL (or near-NULL) pointer.",
     "Trace where that pointer should have been assigned and fix the missing initialisation or lifetime bug; "
     "adding a null-check at the crash line only hides it.",
     false},
    {"stack_overflow", "Stack overflow", "control_flow",
     "A task ran out of stack (deep/unbounded recursion or a large local allocation), smashing its own frames "
     "\u2014 the unwinder then repeats the same PCs.",
     "Remove the unbounded recursion or oversized stack allocation, or size the task stack for its real worst "
     "case; silencing the canary fixes nothing.",
     false},
    {"watchdog", "Watchdog timeout", "timing",
     "A task held the CPU longer than the watchdog window. The reset is only the symptom \u2014 something blocked "
     "(busy-wait, deadlock, slow blocking I/O).",
     "Identify the code path that starved the CPU and unblock it. Feeding the watchdog more often, or disabling "
     "it, masks the symptom.",
     true},
    {"heap_corruption", "Heap corruption", "memory",
     "An access through a stale or overrun heap pointer (use-after-free, double-free, buffer overrun) or a "
     "corrupted allocator link.",
     "Hunt the ownership/lifetime bug that scribbled on the heap \u2014 the faulting line is usually a victim, not "
     "the culprit.",
     false},
    {"divide_by_zero", "Integer divide by zero", "arithmetic",
     "An integer division or modulo hit a zero divisor (Xtensa EXCCAUSE 6).",
     "Work out why the divisor reached zero and fix it at the source; blindly clamping at the division site "
     "leaves the real bug in place.",
     false},
    {"unaligned_access", "Unaligned memory access", "memory",
     "A load/store broke the required alignment (Xtensa EXCCAUSE 9) \u2014 commonly a cast to a wider type or a "
     "pointer into a packed struct.",
     "Correct the pointer's alignment (memcpy through a buffer or use a properly aligned type) rather than "
     "retrying the access.",
     false},
    {"illegal_instruction", "Illegal instruction", "control_flow",
     "The CPU decoded an invalid opcode (EXCCAUSE 0) with no stuck-unwinder pattern \u2014 usually control flow "
     "jumped through a corrupted pointer into data.",
     "Find what corrupted the function pointer or return target; the bad jump is downstream of an overwrite.",
     false},
    {"bad_instruction_fetch", "Instruction fetch prohibited", "control_flow",
     "Execution landed in non-executable memory (EXCCAUSE 20) \u2014 a return address or function pointer was "
     "overwritten and pointed into data or NULL.",
     "Locate the overwrite (often a stack smash or use-after-free) that clobbered the return address; fixing the "
     "jump target treats the wrong thing.",
     false},
    {"assert_failed", "Assertion / abort", "assertion",
     "The firmware trapped on purpose via assert()/abort(); the failed expression states the invariant that "
     "broke.",
     "Fix whatever violated the asserted invariant; deleting or loosening the assert masks the symptom.", false},
    {"brownout", "Brownout reset", "power",
     "Supply voltage sagged below the brownout threshold \u2014 undersized supply, a current spike (e.g. radio "
     "TX), or poor regulation/decoupling.",
     "Fix the power delivery (supply headroom, decoupling, peak-current budget). This is a hardware/power "
     "problem, not a firmware bug.",
     false},
    {"unknown", "Unknown", "unknown", "No hard signal matched a known fault class.",
     "Collect more signal (a full backtrace, or the build ELF for symbolization via `repair`) before attempting "
     "a fix.",
     false},
}};

}  // namespace

// The span views the static array itself, so it never dangles and holds every row in table order.
std::span<const CrashClass> crash_classes() { return kClasses; }

// A linear scan comparing the texts by content and case-sensitively: "brownout" finds its row,
// while "Brownout" or "" matches nothing and falls through to the last row.
const CrashClass& crash_class_by_id(std::string_view id) {
  for (const CrashClass& row : kClasses)
    if (id == row.id) return row;
  // The fallback is the "unknown" row, so the caller always gets a row and never a null pointer.
  return kClasses.back();
}

}  // namespace zav::tools
