#pragma once
// UTF-8 checks and lossy conversion. Tool output and file paths can hold bytes
// that are not UTF-8; they are kept with U+FFFD in place of each bad sequence.

#include <string>
#include <string_view>

namespace zav {

bool is_valid_utf8(std::string_view bytes);

// Every maximal invalid subsequence becomes one U+FFFD; valid text is unchanged.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace zav
