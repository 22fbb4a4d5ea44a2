// The program's version constant. A build may give ZAV_VERSION_TEXT (the tests
// build a copy with a higher version to stand in for the next release).
#include "config/version.h"

#ifndef ZAV_VERSION_TEXT
#define ZAV_VERSION_TEXT "0.2.40"
#endif

namespace zav {

const char* const kVersion = ZAV_VERSION_TEXT;

}  // namespace zav
