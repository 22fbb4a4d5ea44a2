#pragma once
// A UTF-8 locale of the program's own for the C library's character
// functions: the process's locale stays "C", in which they know nothing
// beyond ASCII.

#include <locale.h>

namespace zav::platform {

// The "C.UTF-8" locale, made once; a null locale when the system has none.
locale_t utf8_locale();

}  // namespace zav::platform
