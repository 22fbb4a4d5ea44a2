#pragma once
// Whether this build runs under AddressSanitizer (cmake -DZAV_SANITIZE=ON).
// Its runtime reserves terabytes of address space before main, so no bound on
// a child's address space or data lets it start; and its allocator keeps what
// a program once took, shadow memory and all, so figures of memory given back
// mean something only in a plain build.

namespace zav::test {

#ifdef __SANITIZE_ADDRESS__
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

}  // namespace zav::test
