#pragma once
// Whether this build runs under AddressSanitizer (cmake -DZAV_SANITIZE=ON),
// whose allocator keeps what a program once took, shadow memory and all:
// figures of memory given back mean something only in a plain build.

namespace zav::test {

#ifdef __SANITIZE_ADDRESS__
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

}  // namespace zav::test
