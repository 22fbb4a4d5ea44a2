#pragma once
// The exit status of a program of the sanitized build (cmake -DZAV_SANITIZE=ON)
// that made a finding: one that zav never ends with otherwise, so that a test
// which expects a child to fail cannot take a finding for that failure.

namespace zav {

inline constexpr int kSanitizerFindingExitStatus = 86;

}  // namespace zav
