// The sanitizers' defaults, compiled into every program of the sanitized build
// and into no other. They hold whatever environment a parent hands its child;
// ASAN_OPTIONS and UBSAN_OPTIONS, where set, still apply over them.
#include "sanitizer_options.h"

static_assert(zav::kSanitizerFindingExitStatus == 86, "the options below name the status");

// Read by the sanitizers' runtime before anything of the program runs.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "exitcode=86";
}

// The build already makes every finding fatal (-fno-sanitize-recover); the
// stack says where.
extern "C" __attribute__((used, visibility("default"))) const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1:exitcode=86";
}
