#pragma once
// UTF-8 checks and lossy conversion. Tool output and file paths can hold bytes
// that are not UTF-8; they are kept with U+FFFD in place of each bad sequence.

#include <cstddef>
#include <string>
#include <string_view>

namespace zav {

bool is_valid_utf8(std::string_view bytes);

// The length of the well-formed UTF-8 sequence that starts at `at` (1 to 4),
// or 0 when the bytes there are not one.
size_t utf8_sequence_length(std::string_view bytes, size_t at);

// Every maximal invalid subsequence becomes one U+FFFD; valid text is unchanged.
std::string to_utf8_lossy(std::string_view bytes);

// The same replacement made in place: a large text is never held twice. It
// grows where a bad sequence is shorter than U+FFFD, without moving when its
// capacity has the room.
void make_utf8_lossy(std::string& text);

}  // namespace zav
