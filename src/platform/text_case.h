#pragma once
// Lower case beyond ASCII: the system's Unicode case tables, read in a UTF-8
// locale whatever the process's own locale is.

#include <string>
#include <string_view>

namespace zav::platform {

// `text` with every character that has a lower-case form replaced by it, one
// character for one ("FRÖB" -> "fröb"). Bytes that are not valid UTF-8 stay as
// they are.
std::string to_lower_case(std::string_view text);

}  // namespace zav::platform
