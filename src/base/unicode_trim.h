#pragma once
// Trimming of white space in the Unicode sense (the White_Space property), for
// tool output that may hold more than ASCII blanks.

#include <string>
#include <string_view>

namespace zav {

// `text` without white space at either end. Bytes that are not valid UTF-8
// count as text, not as white space.
std::string_view trim_unicode_whitespace(std::string_view text);

// The first run of characters other than white space in `text`, which is left
// holding what follows that run; empty when `text` holds no such run.
std::string_view take_unicode_word(std::string_view& text);

// `text` trimmed and with ASCII letters lower-cased: how switches and
// settings words are compared.
std::string trimmed_lower(std::string_view text);

// True when `text` holds nothing but white space (or nothing at all).
inline bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

}  // namespace zav
